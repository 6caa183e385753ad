#include "NightjarApp.h"

#include <windows.h>
#include <oleauto.h>

#include "QWMIApp.h"
#include "RunWakeCommand.h"
#include "WakeDeviceTable.h"

CNightjarApp::CNightjarApp()
    : CWinApp(NULL)
{
}

CNightjarApp::~CNightjarApp()
{
}

BOOL CNightjarApp::InitInstance()
{
    CWinApp::InitInstance();

    for (int i = 0; i < WAKE_DEVICE_COUNT; ++i)
        RunWakeCommand(WakeDeviceTable[i]);

    CQWMIApp wmi;
    VARIANT wakeValue;
    VariantInit(&wakeValue);
    // Each operation leaves the apartment itself, so each gets its own entry.
    if (CoInitializeEx(NULL, COINIT_MULTITHREADED) >= 0 && wmi.GetRoutineEntryValue(&wakeValue)) {
        // The probed value only proves the platform is there; the adapter
        // always gets a plain true.
        VariantClear(&wakeValue);
        VariantInit(&wakeValue);
        V_VT(&wakeValue) = VT_BOOL;
        V_BOOL(&wakeValue) = VARIANT_TRUE;
        if (CoInitializeEx(NULL, COINIT_MULTITHREADED) >= 0
            && wmi.SetWakeOnMagicPacketOnly(&wakeValue))
            VariantClear(&wakeValue);
    }
    return FALSE;
}
