#pragma once

#include <windows.h>

#include "Report.h"

// Reads whether Shut down powers the machine off, or, with Fast Startup,
// hibernates the system session, from which no network packet wakes it.
class CFastStartupCheck
{
public:
    // Adds the line "fast-startup".
    void Check(CReport *report);
};
