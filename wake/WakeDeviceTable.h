#pragma once

#include <stddef.h>

// Parameters for the power configuration tool, one per controller, in the
// order they are run.
enum { WAKE_DEVICE_COUNT = 8 };
extern const char *const WakeDeviceTable[WAKE_DEVICE_COUNT];

// The same controllers by hardware: the vendor and device part of a PCI
// device instance ID, and the chip's model. Nightjar.exe does not use it;
// the check does, to tell Nightjar's adapters from the vendors' others.
struct WakeChip
{
    const wchar_t *hardware; // "VEN_xxxx&DEV_xxxx", upper case
    const wchar_t *model;
};
enum { WAKE_CHIP_COUNT = 8 };
extern const WakeChip WakeChipTable[WAKE_CHIP_COUNT];

// The table's row whose hardware part a device instance name carries, or -1.
int FindWakeChip(const wchar_t *instanceName);
