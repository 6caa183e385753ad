// The small application framework Nightjar stands on: one CWinApp-derived
// global object, whose InitInstance hook the process entry calls once.
#pragma once

#include <windows.h>

class CWinApp
{
public:
    explicit CWinApp(LPCSTR lpszAppName = NULL);
    virtual ~CWinApp();

    virtual BOOL InitApplication();
    virtual BOOL InitInstance();
    virtual int ExitInstance();

    LPCSTR m_pszAppName;
    HINSTANCE m_hInstance;
};

// The application object registered most recently, or NULL once it is gone.
CWinApp *AfxGetApp();

// The process entry's body, apart from the Windows entry point itself so
// that tests can drive it.
int AfxWinMain(HINSTANCE hInstance);
