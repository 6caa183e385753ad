// The process entry of a console program on the framework: the same
// restriction of the DLL search first, then the application object's run.
#include "WinApp.h"

#include "DllSearch.h"

int main()
{
    RestrictDllSearch();
    return AfxWinMain(GetModuleHandleA(NULL));
}
