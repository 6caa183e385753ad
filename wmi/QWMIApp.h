#pragma once

#include <windows.h>
#include <wbemcli.h>

#include "WinApp.h"

// Owns the two WMI operations of the run. Each expects the calling thread to
// have just entered the multithreaded apartment, and leaves it (one
// CoUninitialize) before returning, whatever happened.
class CQWMIApp : public CWinApp
{
public:
    CQWMIApp();
    ~CQWMIApp() override;

    // TRUE when root\wmi returned at least one T_RoutineEntry instance;
    // value then holds the last one's "Value".
    BOOL GetRoutineEntryValue(VARIANT *value);

    // Writes value into EnableWakeOnMagicPacketOnly of the first Marvell or
    // Atheros adapter and stores it back; TRUE only when the store succeeded.
    BOOL SetWakeOnMagicPacketOnly(VARIANT *value);

private:
    BOOL OpenWmiSession(IWbemLocator **locator, IWbemServices **services);
    BOOL RunQuery(IWbemServices *services, const WCHAR *query, IEnumWbemClassObject **results);
    BOOL NextObject(IEnumWbemClassObject *results, IWbemClassObject **object);
    void CloseWmiSession(IWbemClassObject *object, IWbemServices *services, IWbemLocator *locator,
                         IEnumWbemClassObject *results);
};
