#pragma once

#include <windows.h>

#include "Deadline.h"
#include "Report.h"
#include "ToolRun.h"

// Asks powercfg what woke the machine last, and whether that was one of
// Nightjar's controllers.
class CLastWakeCheck
{
public:
    // Its query ends by the run's deadline.
    explicit CLastWakeCheck(const CDeadline *deadline);

    // Runs powercfg -lastwake, unless powercfg could not be run for the
    // wake-armed line: asking it again would only fail, or wait as long.
    void Ask(BOOL toolAnswered);
    // Adds the line "last-wake".
    void Check(CReport *report);

private:
    // The first device instance in the output of one of Nightjar's chips:
    // its row of the chip table, the instance copied to instance.
    int FindController(WCHAR *instance, int size) const;
    // powercfg's own lines, joined, for a line that quotes them.
    void Quote(WCHAR *text, int size) const;

    const CDeadline *m_deadline;
    CToolRun m_tool;
    BOOL m_asked;
    BOOL m_ran;
};
