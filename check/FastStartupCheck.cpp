#include "FastStartupCheck.h"

#include <stdio.h>

#include "CheckNames.h"
#include "ErrorText.h"

namespace {

const WCHAR kCheck[] = L"fast-startup";
// What Fast Startup does to wake-on-LAN and to the boot task, by
// https://learn.microsoft.com/en-us/troubleshoot/windows-client/setup-upgrade-and-drivers/wake-on-lan-feature
const WCHAR kKeepsSession[] = L"Shut down keeps the system session: no wake from a shut down, and "
                              L"the boot task runs only at a restart";

// A DWORD value, and the key it is under.
struct FlagPlace
{
    const WCHAR *key;
    const WCHAR *value;
};
const FlagPlace kHiberboot = {CheckNames::kSessionPowerKey, CheckNames::kHiberbootValue};
const FlagPlace kHibernate = {CheckNames::kPowerKey, CheckNames::kHibernateValue};

struct Flag
{
    LONG error;
    DWORD value;
    WCHAR said[ERROR_TEXT_LENGTH + 64];
};

// One DWORD of HKLM's 64-bit view; said tells what was found, in words.
void ReadFlag(const FlagPlace &place, Flag *flag)
{
    const WCHAR *name = place.value;
    HKEY key = NULL;
    flag->value = 0;
    flag->error =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, place.key, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key);
    if (flag->error == ERROR_SUCCESS) {
        DWORD bytes = sizeof(flag->value);
        flag->error = RegGetValueW(key, NULL, name, RRF_RT_REG_DWORD, NULL, &flag->value, &bytes);
        RegCloseKey(key);
    }
    const int room = sizeof(flag->said) / sizeof(flag->said[0]);
    if (flag->error == ERROR_SUCCESS) {
        _snwprintf(flag->said, room - 1, L"%ls is %lu", name, flag->value);
    } else if (flag->error == ERROR_FILE_NOT_FOUND) {
        _snwprintf(flag->said, room - 1, L"%ls is absent", name);
    } else {
        WCHAR text[ERROR_TEXT_LENGTH];
        DescribeWin32Error(static_cast<DWORD>(flag->error), text);
        _snwprintf(flag->said, room - 1, L"%ls cannot be read: %ls", name, text);
    }
    flag->said[room - 1] = L'\0';
}

} // namespace

// Fast Startup is a hibernation of the system session: with hibernation
// off there is none, whatever HiberbootEnabled says.
void CFastStartupCheck::Check(CReport *report)
{
    Flag hiberboot = Flag();
    ReadFlag(kHiberboot, &hiberboot);
    if (hiberboot.error == ERROR_SUCCESS && hiberboot.value == 0) {
        report->Add(kCheck, CHECK_PASS,
                    L"Fast Startup is off (%ls): Shut down powers the machine off", hiberboot.said);
        return;
    }
    Flag hibernate = Flag();
    ReadFlag(kHibernate, &hibernate);
    if (hibernate.error == ERROR_SUCCESS && hibernate.value == 0) {
        report->Add(kCheck, CHECK_PASS,
                    L"hibernation is off (%ls), and Fast Startup with it (%ls): Shut down powers "
                    L"the machine off",
                    hibernate.said, hiberboot.said);
        return;
    }
    if (hiberboot.error == ERROR_SUCCESS) {
        report->Add(kCheck, CHECK_WARN, L"Fast Startup is on (%ls, %ls): %ls", hiberboot.said,
                    hibernate.said, kKeepsSession);
        return;
    }
    report->Add(kCheck, CHECK_WARN,
                L"whether Fast Startup is on is unknown (%ls, %ls); where it is on, as by "
                L"default: %ls",
                hiberboot.said, hibernate.said, kKeepsSession);
}
