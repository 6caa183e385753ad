#pragma once

#include <windows.h>

#include "AdapterReading.h"
#include "Report.h"

// Judges, from the WMI reading, whether the first Marvell or Atheros adapter
// wakes on magic packets only; the platform must offer T_RoutineEntry, as
// for Nightjar itself.
class CMagicPacketCheck
{
public:
    explicit CMagicPacketCheck(CAdapterReading *reading);

    // Adds the line "magic-packet-only".
    void Check(CReport *report);

private:
    CAdapterReading *m_reading;
};
