#pragma once

#include <windows.h>

#include "AdapterReading.h"
#include "Deadline.h"
#include "Report.h"
#include "ToolRun.h"
#include "WakeDeviceTable.h"

// Asks powercfg which devices may wake the computer and which are armed
// to, and reports whether each of Nightjar's controllers that may is; when
// none may, whether WMI lists a Marvell or Atheros adapter all the same.
class CWakeCheck
{
public:
    // Its queries end by the run's deadline.
    explicit CWakeCheck(const CDeadline *deadline);

    // Adds the line "wake-armed"; waits for the WMI reading only when
    // powercfg lists none of the controllers.
    void Check(CAdapterReading *adapters, CReport *report);

private:
    // Runs one query; on failure adds the line and returns FALSE.
    BOOL Query(const WCHAR *parameters, CReport *report);
    // Marks which controllers the last query's output lists.
    void FindListed(BOOL *listed) const;
    void CheckUnlisted(CAdapterReading *adapters, CReport *report);

    const CDeadline *m_deadline;
    CToolRun m_tool;
    WCHAR m_names[WAKE_DEVICE_COUNT][128];
};
