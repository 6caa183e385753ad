#include "WinApp.h"

namespace {
// Zero before any constructor runs, so a global application object may
// register itself during static initialization.
CWinApp *g_currentApp = NULL;
} // namespace

CWinApp::CWinApp(LPCSTR lpszAppName)
    : m_pszAppName(lpszAppName),
      m_hInstance(NULL)
{
    g_currentApp = this;
}

CWinApp::~CWinApp()
{
    if (g_currentApp == this)
        g_currentApp = NULL;
}

BOOL CWinApp::InitApplication()
{
    return TRUE;
}

BOOL CWinApp::InitInstance()
{
    // A windowless application has no per-instance UI state to set up.
    return TRUE;
}

int CWinApp::ExitInstance()
{
    // Nothing is persisted, so there are no settings to write back.
    return 0;
}

CWinApp *AfxGetApp()
{
    return g_currentApp;
}

int AfxWinMain(HINSTANCE hInstance)
{
    // Taken once: objects constructed later may re-register, but the exit
    // path belongs to the application that started.
    CWinApp *app = AfxGetApp();
    if (app == NULL)
        return -1;

    app->m_hInstance = hInstance;
    app->InitApplication();
    // There is no message loop in this layer: whatever InitInstance says,
    // the run is over when it returns.
    app->InitInstance();
    return app->ExitInstance();
}
