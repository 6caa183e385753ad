#pragma once

#include <windows.h>

// Every name and query the WMI phase sends.
namespace WmiNames {
const WCHAR kNamespace[] = L"root\\wmi";
const WCHAR kQueryLanguage[] = L"WQL";
const WCHAR kProbeQuery[] = L"SELECT * from T_RoutineEntry";
const WCHAR kProbeProperty[] = L"Value";
const WCHAR kAdapterQuery[] = L"SELECT * from MSNdis_DeviceWakeOnMagicPacketOnly";
const WCHAR kNameProperty[] = L"InstanceName";
const WCHAR kWakeProperty[] = L"EnableWakeOnMagicPacketOnly";
// Tested in this order on each adapter's name; case matters.
const char *const kVendorMarkers[] = { "VEN_11AB", "VEN_1969" };
}
