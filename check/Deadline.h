#pragma once

#include <windows.h>

// The one time limit of the whole run, which every reading that may hang
// (powercfg, WMI, Task Scheduler) is held to: each waits only for the time
// left, so the report is out within it however many of them hang.
class CDeadline
{
public:
    CDeadline();

    // From now, CheckNames::kRunTimeLimitMs.
    void Start();
    // Milliseconds left, 0 once it has passed.
    DWORD Remaining() const;
    // Milliseconds left until `before` ahead of it, 0 once that has passed.
    DWORD RemainingBefore(DWORD before) const;
    // The whole limit, for the words of a line.
    static DWORD Seconds();

private:
    ULONGLONG m_end;
};
