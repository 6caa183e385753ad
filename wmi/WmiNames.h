#pragma once

#include <windows.h>

// Every name, identifier and query the WMI phase sends.
namespace WmiNames {
// Spelled out here rather than taken from wbemuuid, which would link in the
// identifier of every WMI interface there is.
const CLSID kLocatorClass = // CLSID_WbemLocator
    {0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
const IID kLocatorInterface = // IID_IWbemLocator
    {0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
const WCHAR kNamespace[] = L"root\\wmi";
const WCHAR kQueryLanguage[] = L"WQL";
const WCHAR kProbeQuery[] = L"SELECT * from T_RoutineEntry";
const WCHAR kProbeProperty[] = L"Value";
const WCHAR kAdapterQuery[] = L"SELECT * from MSNdis_DeviceWakeOnMagicPacketOnly";
const WCHAR kNameProperty[] = L"InstanceName";
const WCHAR kWakeProperty[] = L"EnableWakeOnMagicPacketOnly";
// Tested in this order on each adapter's name; case matters.
const char *const kVendorMarkers[] = {"VEN_11AB", "VEN_1969"};
} // namespace WmiNames
