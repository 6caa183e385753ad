#include "WinApp.h"

#include "DllSearch.h"

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int)
{
    // First, before anything in the run can load a DLL.
    RestrictDllSearch();
    return AfxWinMain(hInstance);
}
