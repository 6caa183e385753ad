#include "WakeDeviceTable.h"

// The chips behind the table's names, from the PCI ID list: two names (NDIS
// 6.20) share a chip with two others, and two chips have two device IDs each.
const WakeChip WakeChipTable[WAKE_CHIP_COUNT] = {
    {L"VEN_11AB&DEV_4355", L"Marvell Yukon 88E8040T"},
    {L"VEN_11AB&DEV_436C", L"Marvell Yukon 88E8072"},
    {L"VEN_1969&DEV_1062", L"Atheros AR8132"},
    {L"VEN_1969&DEV_1063", L"Atheros AR8131"},
    {L"VEN_1969&DEV_1073", L"Atheros AR8151"},
    {L"VEN_1969&DEV_1083", L"Atheros AR8151"},
    {L"VEN_1969&DEV_2060", L"Atheros AR8152"},
    {L"VEN_1969&DEV_2062", L"Atheros AR8152"},
};

namespace {

wchar_t Upper(wchar_t c)
{
    return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

// Device instance IDs are ASCII; case does not count in them.
bool StartsWith(const wchar_t *text, const wchar_t *prefix)
{
    for (; *prefix != L'\0'; ++text, ++prefix) {
        if (Upper(*text) != *prefix)
            return false;
    }
    return true;
}

} // namespace

int FindWakeChip(const wchar_t *instanceName)
{
    if (instanceName == nullptr)
        return -1;
    for (const wchar_t *at = instanceName; *at != L'\0'; ++at) {
        for (int i = 0; i < WAKE_CHIP_COUNT; ++i) {
            if (StartsWith(at, WakeChipTable[i].hardware))
                return i;
        }
    }
    return -1;
}
