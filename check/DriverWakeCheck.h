#pragma once

#include <windows.h>

#include "AdapterReading.h"
#include "Report.h"

// Judges, from the driver key of the adapter Nightjar changes (the one the
// magic-packet-only line reads), whether its driver wakes on magic packets
// at all: with magic-packet-only on, that is the one packet left that may.
class CDriverWakeCheck
{
public:
    explicit CDriverWakeCheck(CAdapterReading *reading);

    // Adds the line "driver-wake".
    void Check(CReport *report);

private:
    CAdapterReading *m_reading;
};
