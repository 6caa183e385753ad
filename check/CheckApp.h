#pragma once

#include "AdapterReading.h"
#include "ErrorText.h"
#include "Report.h"
#include "WinApp.h"

// The one application object of NightjarCheck.exe. Its InitInstance runs
// every check and prints the report; the exit code is the number of FAILs.
class CCheckApp : public CWinApp
{
public:
    CCheckApp();
    ~CCheckApp() override;

    BOOL InitInstance() override;
    int ExitInstance() override;

private:
    // TRUE when the command line is understood; *json then says which form.
    static BOOL ReadCommandLine(BOOL *json);
    BOOL EnterCom();

    CReport m_report;
    // Lives as long as the process: a stuck reading's thread may still use it.
    CAdapterReading m_adapters;
    int m_exitCode;
    WCHAR m_comFailure[ERROR_TEXT_LENGTH + 32];
};
