#pragma once

#include <windows.h>

#include "Deadline.h"
#include "Installation.h"
#include "Report.h"

// The task line, read on a thread of its own: Task Scheduler's calls take
// no time limit, so one that never comes back must not hold the check.
class CTaskReading
{
public:
    CTaskReading();
    ~CTaskReading();

    // Starts reading. The installation, like this object, must outlive a
    // reading that never ends: both are kept to the end of the process.
    // Expects COM's security set for the process.
    void Start(const CInstallation *installation);
    // Waits, at most until the deadline, and fills the held line with the
    // task's result, or with why there is none.
    void Finish(const CDeadline &deadline, int line, CReport *report);

private:
    static DWORD WINAPI ThreadMain(void *reading);
    void Read();

    const CInstallation *m_installation;
    HANDLE m_thread;
    DWORD m_startError;
    BOOL m_stuck;
    // The thread's own report, of the one line.
    CReport m_result;
};
