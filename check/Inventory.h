#pragma once

#include <windows.h>

#include "AdapterReading.h"
#include "WakeCheck.h"

// What a wake sender needs to know of each Marvell and Atheros adapter WMI
// lists, as the JSON form's "adapters" member: its instance, its chip or
// "other", whether it is armed, its magic-packet-only setting, its driver's
// version and date, and its MAC address. null where it is not known.
class CInventory
{
public:
    CInventory();

    // Reads each adapter's driver key and writes the member.
    void Build(const CAdapterReading *adapters, const CWakeCheck *wake);
    // ",\"adapters\":[...]", for CReport::AddJsonMembers.
    const WCHAR *Json() const;

private:
    // An entry's most: its four texts escaped at six characters each.
    enum { kJsonLength = 16 * 1024, kEntryRoom = 5 * 1024 };

    void AddString(const WCHAR *name, BOOL last, const WCHAR *value);
    void AddRaw(const WCHAR *name, BOOL last, const WCHAR *value);

    WCHAR m_json[kJsonLength];
    int m_used;
};
