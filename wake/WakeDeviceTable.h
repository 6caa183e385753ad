#pragma once

#include <stddef.h>

// Parameters for the power configuration tool, one per controller, in the
// order they are run.
enum { WAKE_DEVICE_COUNT = 8 };
extern const char *const WakeDeviceTable[WAKE_DEVICE_COUNT];
