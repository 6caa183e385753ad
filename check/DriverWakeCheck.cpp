#include "DriverWakeCheck.h"

#include <stdio.h>

#include "DriverKey.h"

namespace {

const WCHAR kCheck[] = L"driver-wake";
const WCHAR kUnset[] = L"(none)";

const WCHAR *OrUnset(const WCHAR *text)
{
    return text[0] != L'\0' ? text : kUnset;
}

} // namespace

CDriverWakeCheck::CDriverWakeCheck(CAdapterReading *reading)
    : m_reading(reading)
{
}

// The keywords' values, "0" disabled and "1" enabled, are those of
// https://learn.microsoft.com/en-us/windows-hardware/drivers/network/standardized-inf-keywords-for-power-management
void CDriverWakeCheck::Check(CReport *report)
{
    m_reading->Finish();
    CAdapterReading::Outcome probe = m_reading->Probe();
    if (probe == CAdapterReading::READ_NO_CLASS) {
        report->Add(kCheck, CHECK_SKIP,
                    L"the platform has no T_RoutineEntry: Nightjar changes no adapter here");
        return;
    }
    if (probe == CAdapterReading::READ_FAILED
        || m_reading->Adapters() == CAdapterReading::READ_FAILED) {
        report->Add(kCheck, CHECK_WARN, L"which adapter Nightjar changes is unknown: %ls",
                    probe == CAdapterReading::READ_FAILED ? m_reading->ProbeFailure()
                                                          : m_reading->AdapterFailure());
        return;
    }
    const WCHAR *adapter = m_reading->FirstVendorAdapter();
    if (adapter[0] == L'\0') {
        report->Add(kCheck, CHECK_SKIP, L"no Marvell or Atheros adapter: no driver to look at");
        return;
    }
    CDriverKey key;
    if (!key.Read(adapter)) {
        report->Add(kCheck, CHECK_WARN, L"the driver key of %ls cannot be read: %ls", adapter,
                    key.Failure());
        return;
    }
    WCHAR driver[3 * CheckNames::kRegistryTextLength + 64];
    _snwprintf(driver, sizeof(driver) / sizeof(driver[0]) - 1, L"%ls, version %ls, %ls",
               OrUnset(key.Description()), OrUnset(key.Version()), OrUnset(key.Date()));
    driver[sizeof(driver) / sizeof(driver[0]) - 1] = L'\0';
    const WCHAR *wake = CheckNames::kWakeOnMagicPacketValue;
    switch (key.WakeOnMagicPacket()) {
    case CDriverKey::VALUE_ABSENT:
        report->Add(kCheck, CHECK_WARN,
                    L"%ls has no %ls value (driver key %ls): whether it wakes on magic packets "
                    L"is the driver's own default",
                    driver, wake, key.DriverKeyName());
        return;
    case CDriverKey::VALUE_UNREADABLE:
        report->Add(kCheck, CHECK_WARN, L"%ls of %ls cannot be read (driver key %ls): %ls", wake,
                    driver, key.DriverKeyName(), key.WakeOnMagicPacketFailure());
        return;
    case CDriverKey::VALUE_READ:
        break;
    }
    if (lstrcmpW(key.WakeOnMagicPacketText(), L"0") == 0) {
        report->Add(kCheck, CHECK_FAIL,
                    L"%ls is 0 for %ls: the driver does not wake on magic packets: with "
                    L"magic-packet-only on, nothing on the network wakes this machine",
                    wake, driver);
        return;
    }
    if (lstrcmpW(key.WakeOnMagicPacketText(), L"1") != 0) {
        report->Add(kCheck, CHECK_WARN, L"%ls is \"%ls\" for %ls, neither 0 nor 1", wake,
                    key.WakeOnMagicPacketText(), driver);
        return;
    }
    if (key.SleepOnDisconnect() == CDriverKey::VALUE_READ
        && lstrcmpW(key.SleepOnDisconnectText(), L"1") == 0) {
        report->Add(kCheck, CHECK_WARN,
                    L"%ls is 1 for %ls, but so is %ls: the adapter powers down while its cable "
                    L"is unplugged",
                    wake, driver, CheckNames::kSleepOnDisconnectValue);
        return;
    }
    report->Add(kCheck, CHECK_PASS, L"%ls is 1 for %ls", wake, driver);
}
