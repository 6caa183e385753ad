#pragma once

#include <windows.h>

#include "CheckNames.h"
#include "ErrorText.h"

// Reads, and changes nothing, an adapter's driver key: the device instance
// (the WMI instance name without its "_<digits>" suffix) names it in its
// Driver value under HKLM\SYSTEM\CurrentControlSet\Enum.
class CDriverKey
{
public:
    enum State {
        VALUE_READ,      // Text() holds it
        VALUE_ABSENT,    // the key has no such value
        VALUE_UNREADABLE // Failure() says why
    };

    CDriverKey();

    // TRUE when the driver key was opened and its values read; otherwise
    // Failure() says which key could not be read, and why.
    BOOL Read(const WCHAR *instanceName);

    const WCHAR *Failure() const;
    // The driver key, "{4d36e972-...}\NNNN", once Read has found it.
    const WCHAR *DriverKeyName() const;
    State WakeOnMagicPacket() const;
    const WCHAR *WakeOnMagicPacketText() const;
    const WCHAR *WakeOnMagicPacketFailure() const;
    State SleepOnDisconnect() const;
    const WCHAR *SleepOnDisconnectText() const;
    // Empty when absent or unreadable.
    const WCHAR *Description() const;
    const WCHAR *Version() const;
    const WCHAR *Date() const;

private:
    struct Value
    {
        State state;
        WCHAR text[CheckNames::kRegistryTextLength];
        WCHAR failure[ERROR_TEXT_LENGTH + 32];
    };

    static void ReadValue(HKEY key, const WCHAR *name, Value *value);
    BOOL FindDriverKey(const WCHAR *instanceName);
    void Fail(const WCHAR *what, LONG error);

    WCHAR m_driverKey[CheckNames::kRegistryTextLength];
    WCHAR m_failure[CheckNames::kInstanceNameLength + ERROR_TEXT_LENGTH + 96];
    Value m_wake;
    Value m_sleep;
    Value m_description;
    Value m_version;
    Value m_date;
};
