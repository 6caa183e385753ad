#pragma once

#include "AdapterReading.h"
#include "Deadline.h"
#include "ErrorText.h"
#include "Installation.h"
#include "Report.h"
#include "TaskReading.h"
#include "WinApp.h"

// The one application object of NightjarCheck.exe. Its InitInstance runs
// every check and prints the report; the exit code is the number of FAILs,
// or with /fleet 0 for armed and 1 for not.
class CCheckApp : public CWinApp
{
public:
    CCheckApp();
    ~CCheckApp() override;

    BOOL InitInstance() override;
    int ExitInstance() override;

private:
    // What the command line asks for.
    struct Switches
    {
        ReportForm form;
        BOOL portable;
        BOOL help;
    };

    // TRUE when the command line is understood; otherwise m_commandError
    // says what was not.
    BOOL ReadCommandLine(Switches *switches);
    BOOL EnterCom();
    // The lines only an install of the package can pass; the task's is held
    // for its reading, at *taskLine.
    void CheckInstallation(BOOL inCom, int *taskLine);
    void SkipInstallation();

    CDeadline m_deadline;
    CReport m_report;
    // Live as long as the process: a stuck reading's thread may still use them.
    CInstallation m_installation;
    CTaskReading m_task;
    CAdapterReading m_adapters;
    WCHAR m_commandError[256];
    int m_exitCode;
    WCHAR m_comFailure[ERROR_TEXT_LENGTH + 32];
};
