#include "WakeDeviceTable.h"

// The quotes are part of each entry: the names contain spaces.
const char *const WakeDeviceTable[WAKE_DEVICE_COUNT] = {
    "-DEVICEENABLEWAKE \"Marvell Yukon 88E8040T PCI-E Fast Ethernet Controller\"",
    "-DEVICEENABLEWAKE \"Marvell Yukon 88E8072 PCI-E Gigabit Ethernet Controller\"",
    "-DEVICEENABLEWAKE \"Atheros AR8132 PCI-E Fast Ethernet Controller\"",
    "-DEVICEENABLEWAKE \"Atheros AR8131 PCI-E Gigabit Ethernet Controller\"",
    "-DEVICEENABLEWAKE \"Atheros AR8132 PCI-E Fast Ethernet Controller (NDIS 6.20)\"",
    "-DEVICEENABLEWAKE \"Atheros AR8131 PCI-E Gigabit Ethernet Controller (NDIS 6.20)\"",
    "-DEVICEENABLEWAKE \"Atheros AR8152 PCI-E Fast Ethernet Controller\"",
    "-DEVICEENABLEWAKE \"Atheros AR8151 PCI-E Gigabit Ethernet Controller\"",
};
