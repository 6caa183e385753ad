#pragma once

#include <windows.h>

#include "Report.h"
#include "ToolRun.h"
#include "WakeDeviceTable.h"

// Asks powercfg which devices may wake the computer and which are armed
// to, and reports whether each of Nightjar's controllers that may is.
class CWakeCheck
{
public:
    CWakeCheck();

    // Adds the line "wake-armed".
    void Check(CReport *report);

private:
    // Runs one query; on failure adds the line and returns FALSE.
    BOOL Query(const WCHAR *parameters, CReport *report);
    // Marks which controllers the last query's output lists.
    void FindListed(BOOL *listed) const;

    CToolRun m_tool;
    WCHAR m_names[WAKE_DEVICE_COUNT][128];
};
