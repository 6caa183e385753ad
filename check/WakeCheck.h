#pragma once

#include <windows.h>

#include "AdapterReading.h"
#include "Deadline.h"
#include "Report.h"
#include "ToolRun.h"
#include "WakeDeviceTable.h"

// Asks powercfg which devices may wake the computer and which are armed
// to, and reports whether each of Nightjar's controllers that may is, and
// whether each adapter of Nightjar's chips that WMI lists is armed under
// one of the eight names. The vendors' other devices are named, never
// failed on.
class CWakeCheck
{
public:
    enum Armed { ARMED_UNKNOWN = -1, ARMED_NO = 0, ARMED_YES = 1 };

    // Its queries end by the run's deadline.
    explicit CWakeCheck(const CDeadline *deadline);

    // Runs powercfg's two queries; when one fails, adds the line
    // "wake-armed" saying so and returns FALSE.
    BOOL Ask(CReport *report);
    // After Ask succeeded: waits for the WMI reading and adds the line.
    void Check(CAdapterReading *adapters, CReport *report);
    // Whether vendor adapter index of the reading is armed under one of the
    // eight names: unknown for the vendors' other devices, when powercfg
    // could not be asked, and when only some of several adapters of one
    // chip are.
    Armed AdapterArmed(const CAdapterReading *adapters, int index) const;
    // FALSE when powercfg could not be run to its end (missing, stuck):
    // asking it again would only fail, or wait as long, once more.
    BOOL ToolAnswered() const;

private:
    // Runs one query; on failure adds the line and returns FALSE.
    BOOL Query(const WCHAR *parameters, CReport *report);
    // Marks which controllers the last query's output lists.
    void FindListed(BOOL *listed) const;
    // The chip table's first row of the chip's model: one model may have two
    // device IDs and two names.
    static int ModelRow(int chip);
    int ArmedNamesOfModel(int model) const;
    int AdaptersOfModel(const CAdapterReading *adapters, int model) const;
    void Judge(CAdapterReading *adapters, CReport *report);

    const CDeadline *m_deadline;
    CToolRun m_tool;
    WCHAR m_names[WAKE_DEVICE_COUNT][128];
    int m_nameModel[WAKE_DEVICE_COUNT];
    BOOL m_programmable[WAKE_DEVICE_COUNT];
    BOOL m_armed[WAKE_DEVICE_COUNT];
    BOOL m_queried;
    BOOL m_toolAnswered;
};
