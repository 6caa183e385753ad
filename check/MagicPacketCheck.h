#pragma once

#include <windows.h>
#include <wbemcli.h>

#include "Report.h"

// Reads, over WMI, whether the first Marvell or Atheros adapter wakes on
// magic packets only; the platform must offer T_RoutineEntry, as for
// Nightjar itself.
class CMagicPacketCheck
{
public:
    CMagicPacketCheck();
    ~CMagicPacketCheck();

    // Adds the line "magic-packet-only". Expects the thread to be in a COM
    // apartment with its security set.
    void Check(CReport *report);

private:
    BOOL Connect();
    // Starts a query; *missing is TRUE when the class does not exist.
    BOOL Query(const WCHAR *query, BOOL *missing);
    // The next instance into m_object; FALSE at the end or on failure
    // (*missing as above).
    BOOL Next(BOOL *missing);
    BOOL CountProbeInstances(LONG *count, BOOL *missing);
    void CheckAdapters(CReport *report);
    void Fail(CReport *report);
    BOOL Succeeded(HRESULT hr, const WCHAR *call);
    void ReleaseQuery();

    IWbemLocator *m_locator;
    IWbemServices *m_services;
    IEnumWbemClassObject *m_results;
    IWbemClassObject *m_object;
    const WCHAR *m_failedCall;
    HRESULT m_error;
};
