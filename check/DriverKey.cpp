#include "DriverKey.h"

#include <stdio.h>

namespace {

const int kKeyPathLength = CheckNames::kInstanceNameLength + 64;

BOOL IsDigit(WCHAR c)
{
    return c >= L'0' && c <= L'9';
}

// The device instance: the instance name without a trailing "_<digits>",
// printable ASCII only, since it becomes part of a key's path.
BOOL DeviceInstance(const WCHAR *instanceName, WCHAR *instance, int size)
{
    int length = lstrlenW(instanceName);
    int end = length;
    while (end > 0 && IsDigit(instanceName[end - 1]))
        --end;
    if (end > 0 && end < length && instanceName[end - 1] == L'_')
        length = end - 1;
    if (length == 0 || length >= size)
        return FALSE;
    for (int i = 0; i < length; ++i) {
        if (instanceName[i] <= L' ' || instanceName[i] > L'~')
            return FALSE;
        instance[i] = instanceName[i];
    }
    instance[length] = L'\0';
    return TRUE;
}

// Only the network adapters' class and a four-digit subkey: the value is
// read from the registry, but it decides which key is read next.
BOOL IsNetDriverKey(const WCHAR *driver)
{
    int classLength = lstrlenW(CheckNames::kNetClass);
    if (lstrlenW(driver) != classLength + 5
        || CompareStringOrdinal(driver, classLength, CheckNames::kNetClass, classLength, TRUE)
               != CSTR_EQUAL
        || driver[classLength] != L'\\')
        return FALSE;
    for (int i = classLength + 1; i < classLength + 5; ++i) {
        if (!IsDigit(driver[i]))
            return FALSE;
    }
    return TRUE;
}

} // namespace

CDriverKey::CDriverKey()
    : m_driverKey(),
      m_failure(),
      m_wake(),
      m_sleep(),
      m_description(),
      m_version(),
      m_date()
{
}

void CDriverKey::Fail(const WCHAR *what, LONG error)
{
    WCHAR text[ERROR_TEXT_LENGTH];
    DescribeWin32Error(static_cast<DWORD>(error), text);
    const int room = sizeof(m_failure) / sizeof(m_failure[0]);
    _snwprintf(m_failure, room - 1, L"%ls: %ls", what, text);
    m_failure[room - 1] = L'\0';
}

// A string of bounded length; any other type, or one too long, is
// unreadable with the registry's own answer.
void CDriverKey::ReadValue(HKEY key, const WCHAR *name, Value *value)
{
    DWORD bytes = sizeof(value->text);
    LONG error =
        RegGetValueW(key, NULL, name, RRF_RT_REG_SZ | RRF_NOEXPAND, NULL, value->text, &bytes);
    value->failure[0] = L'\0';
    if (error == ERROR_SUCCESS) {
        value->state = VALUE_READ;
        return;
    }
    value->text[0] = L'\0';
    if (error == ERROR_FILE_NOT_FOUND) {
        value->state = VALUE_ABSENT;
        return;
    }
    value->state = VALUE_UNREADABLE;
    WCHAR text[ERROR_TEXT_LENGTH];
    DescribeWin32Error(static_cast<DWORD>(error), text);
    const int room = sizeof(value->failure) / sizeof(value->failure[0]);
    _snwprintf(value->failure, room - 1, L"%ls", text);
    value->failure[room - 1] = L'\0';
}

BOOL CDriverKey::FindDriverKey(const WCHAR *instanceName)
{
    WCHAR instance[CheckNames::kInstanceNameLength];
    WCHAR path[kKeyPathLength];
    if (!DeviceInstance(instanceName, instance, CheckNames::kInstanceNameLength)) {
        _snwprintf(m_failure, sizeof(m_failure) / sizeof(m_failure[0]) - 1,
                   L"the instance name is no device instance this check reads");
        return FALSE;
    }
    _snwprintf(path, kKeyPathLength - 1, L"%ls%ls", CheckNames::kEnumKey, instance);
    path[kKeyPathLength - 1] = L'\0';
    HKEY key = NULL;
    LONG error =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key);
    if (error != ERROR_SUCCESS) {
        WCHAR what[kKeyPathLength + 32];
        _snwprintf(what, kKeyPathLength + 31, L"RegOpenKeyExW HKLM\\%ls", path);
        what[kKeyPathLength + 31] = L'\0';
        Fail(what, error);
        return FALSE;
    }
    Value driver = Value();
    ReadValue(key, CheckNames::kDriverValue, &driver);
    RegCloseKey(key);
    const int room = sizeof(m_failure) / sizeof(m_failure[0]);
    if (driver.state != VALUE_READ) {
        _snwprintf(m_failure, room - 1, L"HKLM\\%ls %ls %ls%ls", path, CheckNames::kDriverValue,
                   driver.state == VALUE_ABSENT ? L"is absent" : L"cannot be read: ",
                   driver.failure);
        m_failure[room - 1] = L'\0';
        return FALSE;
    }
    if (!IsNetDriverKey(driver.text)) {
        _snwprintf(m_failure, room - 1,
                   L"HKLM\\%ls %ls names no network adapter's driver key under %ls", path,
                   CheckNames::kDriverValue, CheckNames::kNetClass);
        m_failure[room - 1] = L'\0';
        return FALSE;
    }
    lstrcpynW(m_driverKey, driver.text, CheckNames::kRegistryTextLength);
    return TRUE;
}

BOOL CDriverKey::Read(const WCHAR *instanceName)
{
    m_driverKey[0] = L'\0';
    m_failure[0] = L'\0';
    if (!FindDriverKey(instanceName))
        return FALSE;
    WCHAR path[kKeyPathLength];
    _snwprintf(path, kKeyPathLength - 1, L"%ls%ls", CheckNames::kClassKey, m_driverKey);
    path[kKeyPathLength - 1] = L'\0';
    HKEY key = NULL;
    LONG error =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key);
    if (error != ERROR_SUCCESS) {
        WCHAR what[kKeyPathLength + 32];
        _snwprintf(what, kKeyPathLength + 31, L"RegOpenKeyExW HKLM\\%ls", path);
        what[kKeyPathLength + 31] = L'\0';
        Fail(what, error);
        return FALSE;
    }
    ReadValue(key, CheckNames::kWakeOnMagicPacketValue, &m_wake);
    ReadValue(key, CheckNames::kSleepOnDisconnectValue, &m_sleep);
    ReadValue(key, CheckNames::kDriverDescValue, &m_description);
    ReadValue(key, CheckNames::kDriverVersionValue, &m_version);
    ReadValue(key, CheckNames::kDriverDateValue, &m_date);
    RegCloseKey(key);
    return TRUE;
}

const WCHAR *CDriverKey::Failure() const
{
    return m_failure;
}

const WCHAR *CDriverKey::DriverKeyName() const
{
    return m_driverKey;
}

CDriverKey::State CDriverKey::WakeOnMagicPacket() const
{
    return m_wake.state;
}

const WCHAR *CDriverKey::WakeOnMagicPacketText() const
{
    return m_wake.text;
}

const WCHAR *CDriverKey::WakeOnMagicPacketFailure() const
{
    return m_wake.failure;
}

CDriverKey::State CDriverKey::SleepOnDisconnect() const
{
    return m_sleep.state;
}

const WCHAR *CDriverKey::SleepOnDisconnectText() const
{
    return m_sleep.text;
}

const WCHAR *CDriverKey::Description() const
{
    return m_description.text;
}

const WCHAR *CDriverKey::Version() const
{
    return m_version.text;
}

const WCHAR *CDriverKey::Date() const
{
    return m_date.text;
}
