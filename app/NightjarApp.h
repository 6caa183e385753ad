#pragma once

#include "WinApp.h"

// The one application object. Its InitInstance is the whole run.
class CNightjarApp : public CWinApp
{
public:
    CNightjarApp();
    ~CNightjarApp() override;

    // Runs the wake-device phase, then the WMI phase; always FALSE, so the
    // process ends straight after.
    BOOL InitInstance() override;
};
