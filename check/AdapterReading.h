#pragma once

#include <windows.h>
#include <wbemcli.h>

#include "CheckNames.h"
#include "Deadline.h"
#include "ErrorText.h"

// What the check reads over WMI, once for the two lines that need it: the
// platform's T_RoutineEntry, and the adapters of
// MSNdis_DeviceWakeOnMagicPacketOnly with the first Marvell or Atheros one's
// setting. It reads on a thread of its own, within the run's deadline, so
// that a provider that never answers cannot hold the check.
class CAdapterReading
{
public:
    enum Outcome {
        READ_DONE,     // read; the results below hold
        READ_NO_CLASS, // the class does not exist here: no such adapter
        READ_FAILED    // Failure() says why
    };

    CAdapterReading();
    ~CAdapterReading();

    // Starts reading, to end by the deadline, which outlives the reading.
    // Expects COM's security set for the process.
    void Start(const CDeadline *deadline);
    // Nothing is read: reason says why, as the lines will.
    void Refuse(const WCHAR *reason);
    // Waits, at most until the deadline, for the reading to end;
    // FALSE when it has not: a call never came back, and the thread and
    // this object are left to the end of the process.
    BOOL Finish();

    // After Finish: what was learnt of the probe, of the adapters, and of the
    // first Marvell or Atheros adapter's setting.
    // READ_DONE when T_RoutineEntry has an instance, READ_NO_CLASS when it
    // has none or does not exist.
    Outcome Probe() const;
    Outcome Adapters() const;
    LONG AdapterCount() const;
    const WCHAR *FirstVendorAdapter() const;
    Outcome Setting() const;
    const VARIANT &SettingValue() const;
    // Why the probe, the adapters or the setting could not be read.
    const WCHAR *ProbeFailure() const;
    const WCHAR *AdapterFailure() const;
    const WCHAR *SettingFailure() const;

    // Each Marvell and Atheros adapter, in WMI's order, as far as the limit:
    // its chip (a row of WakeChipTable, or -1 for another of the vendors'
    // devices), its setting and its MAC address where Windows gives one.
    struct VendorAdapter
    {
        WCHAR name[CheckNames::kInstanceNameLength];
        int chip;
        Outcome setting;
        BOOL magicPacketOnly; // when setting is READ_DONE and the value a bool
        BOOL settingIsBool;
        BOOL hasMac;
        BYTE mac[CheckNames::kMacLength];
    };
    int VendorCount() const;
    const VendorAdapter &Vendor(int index) const;
    // The first adapter of Nightjar's chips, or -1.
    int FirstChipAdapter() const;
    BOOL HasMac(int index) const;

private:
    static DWORD WINAPI ThreadMain(void *reading);
    void Read();
    BOOL Connect();
    Outcome Query(const WCHAR *query, WCHAR *failure);
    // The next instance into m_object; *more is FALSE at the end.
    Outcome Next(WCHAR *failure, BOOL *more);
    void ReadProbe();
    void ReadAdapters();
    void ReadSetting();
    void KeepVendor(const WCHAR *name);
    void ReadAddresses();
    void ReadAddress(const WCHAR *name);
    // Sets the call under way, which a stuck reading names.
    void Calling(const WCHAR *call);
    void Fail(HRESULT hr, WCHAR *failure);
    void TimeUp(const WCHAR *call, WCHAR *failure);
    void ReleaseQuery();
    void Release();
    BOOL Lost() const;

    HANDLE m_thread;
    const CDeadline *m_deadline;
    BOOL m_finished;
    BOOL m_stuck;
    const WCHAR *volatile m_call;
    IWbemLocator *m_locator;
    IWbemServices *m_services;
    IEnumWbemClassObject *m_results;
    IWbemClassObject *m_object;
    Outcome m_probe;
    Outcome m_adapters;
    LONG m_adapterCount;
    Outcome m_setting;
    VARIANT m_settingValue;
    WCHAR m_probeFailure[ERROR_TEXT_LENGTH + 96];
    WCHAR m_adapterFailure[ERROR_TEXT_LENGTH + 96];
    WCHAR m_settingFailure[ERROR_TEXT_LENGTH + 96];
    WCHAR m_stuckFailure[ERROR_TEXT_LENGTH + 96];
    WCHAR m_firstVendorAdapter[CheckNames::kAdapterNamesLength];
    VendorAdapter m_vendors[CheckNames::kVendorAdapterLimit];
    int m_vendorCount;
    // Set once the adapters are read: a reading stuck on the addresses
    // after them still leaves them to the lines.
    volatile LONG m_adaptersRead;
};
