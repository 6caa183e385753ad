// The shipped exe's process entry without the restriction of the DLL search:
// the planted-DLL scenario must see its DLL loaded by an exe built with this
// entry, or that scenario could not fail.
#include "WinApp.h"

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int)
{
    return AfxWinMain(hInstance);
}
