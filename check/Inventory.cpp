#include "Inventory.h"

#include <stdio.h>

#include "DriverKey.h"
#include "JsonText.h"
#include "WakeDeviceTable.h"

CInventory::CInventory()
    : m_json(),
      m_used(0)
{
}

void CInventory::AddRaw(const WCHAR *name, BOOL last, const WCHAR *value)
{
    AppendText(m_json, kJsonLength, &m_used, L"\"");
    AppendText(m_json, kJsonLength, &m_used, name);
    AppendText(m_json, kJsonLength, &m_used, L"\":");
    AppendText(m_json, kJsonLength, &m_used, value);
    AppendText(m_json, kJsonLength, &m_used, last ? L"}" : L",");
}

// An empty text is not known: null.
void CInventory::AddString(const WCHAR *name, BOOL last, const WCHAR *value)
{
    if (value == NULL || value[0] == L'\0') {
        AddRaw(name, last, L"null");
        return;
    }
    AppendText(m_json, kJsonLength, &m_used, L"\"");
    AppendText(m_json, kJsonLength, &m_used, name);
    AppendText(m_json, kJsonLength, &m_used, L"\":\"");
    AppendJsonString(m_json, kJsonLength, &m_used, value);
    AppendText(m_json, kJsonLength, &m_used, last ? L"\"}" : L"\",");
}

void CInventory::Build(const CAdapterReading *adapters, const CWakeCheck *wake)
{
    m_used = 0;
    AppendText(m_json, kJsonLength, &m_used, L",\"adapters\":[");
    // Whole entries only, each of which fits in the room kept for one.
    for (int i = 0; i < adapters->VendorCount() && m_used < kJsonLength - kEntryRoom; ++i) {
        const CAdapterReading::VendorAdapter &adapter = adapters->Vendor(i);
        AppendText(m_json, kJsonLength, &m_used, i > 0 ? L",{" : L"{");
        AddString(L"instance", FALSE, adapter.name);
        AddString(L"chip", FALSE, adapter.chip >= 0 ? WakeChipTable[adapter.chip].model : L"other");
        CWakeCheck::Armed armed = wake->AdapterArmed(adapters, i);
        AddRaw(L"armed", FALSE,
               armed == CWakeCheck::ARMED_YES  ? L"true"
               : armed == CWakeCheck::ARMED_NO ? L"false"
                                               : L"null");
        BOOL known = adapter.setting == CAdapterReading::READ_DONE && adapter.settingIsBool;
        AddRaw(L"magicPacketOnly", FALSE,
               !known                    ? L"null"
               : adapter.magicPacketOnly ? L"true"
                                         : L"false");
        CDriverKey key;
        BOOL read = key.Read(adapter.name);
        AddString(L"driverVersion", FALSE, read ? key.Version() : NULL);
        AddString(L"driverDate", FALSE, read ? key.Date() : NULL);
        WCHAR mac[3 * CheckNames::kMacLength] = L"";
        if (adapters->HasMac(i)) {
            const BYTE *b = adapter.mac;
            _snwprintf(mac, 3 * CheckNames::kMacLength - 1, L"%02X-%02X-%02X-%02X-%02X-%02X", b[0],
                       b[1], b[2], b[3], b[4], b[5]);
            mac[3 * CheckNames::kMacLength - 1] = L'\0';
        }
        AddString(L"mac", TRUE, mac);
    }
    AppendText(m_json, kJsonLength, &m_used, L"]");
}

const WCHAR *CInventory::Json() const
{
    return m_json;
}
