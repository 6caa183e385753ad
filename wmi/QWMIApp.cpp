#include "QWMIApp.h"

#include "AdapterName.h"
#include "WmiNames.h"
#include "WmiSession.h"

CQWMIApp::CQWMIApp()
    : CWinApp(NULL)
{
}

CQWMIApp::~CQWMIApp()
{
}

BOOL CQWMIApp::OpenWmiSession(IWbemLocator **locator, IWbemServices **services)
{
    HRESULT hr = SetComSecurity();
    // The first operation of the run already set the same security.
    if (hr < 0 && hr != RPC_E_TOO_LATE)
        return FALSE;
    return OpenWmiNamespace(locator, services, NULL) >= 0;
}

BOOL CQWMIApp::RunQuery(IWbemServices *services, const WCHAR *query, IEnumWbemClassObject **results)
{
    BSTR language = SysAllocString(WmiNames::kQueryLanguage);
    BSTR text = SysAllocString(query);
    HRESULT hr = E_OUTOFMEMORY;
    if (language != NULL && text != NULL) {
        // With these flags the call can return before the query has run, so a query error may
        // surface only in NextObject, and the results can be walked only once.
        hr = services->ExecQuery(
            language, text, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, NULL, results);
    }
    // SysFreeString ignores NULL, so one failed allocation needs no separate path.
    SysFreeString(text);
    SysFreeString(language);
    return hr >= 0;
}

BOOL CQWMIApp::NextObject(IEnumWbemClassObject *results, IWbemClassObject **object)
{
    ULONG returned = 0;
    HRESULT hr = results->Next(WBEM_INFINITE, 1, object, &returned);
    // The end of the results is a success code too (WBEM_S_FALSE, 1, with returned 0), so the sign
    // of hr alone would not stop the loop.
    if (hr >= 0 && returned == 1 && *object != NULL)
        return TRUE;
    if (*object != NULL) {
        (*object)->Release();
        *object = NULL;
    }
    return FALSE;
}

void CQWMIApp::CloseWmiSession(IWbemClassObject *object, IWbemServices *services,
                               IWbemLocator *locator, IEnumWbemClassObject *results)
{
    if (object != NULL)
        object->Release();
    if (services != NULL)
        services->Release();
    if (locator != NULL)
        locator->Release();
    if (results != NULL)
        results->Release();
}

BOOL CQWMIApp::GetRoutineEntryValue(VARIANT *value)
{
    IWbemLocator *locator = NULL;
    IWbemServices *services = NULL;
    IEnumWbemClassObject *results = NULL;
    IWbemClassObject *object = NULL;
    BOOL found = FALSE;

    if (OpenWmiSession(&locator, &services)
        && RunQuery(services, WmiNames::kProbeQuery, &results)) {
        // Each later instance replaces the earlier value: with three, it is cleared twice and the
        // third's stays. The caller must pass an initialised VARIANT, since a failed first read
        // leaves it untouched before that clear.
        while (NextObject(results, &object)) {
            if (found)
                VariantClear(value);
            // Only the presence of an instance counts; a failed read is
            // allowed to leave the value empty.
            object->Get(WmiNames::kProbeProperty, 0, value, NULL, NULL);
            found = TRUE;
            object->Release();
            // Reset so that neither NextObject nor CloseWmiSession can release the same object
            // twice.
            object = NULL;
        }
    }

    CloseWmiSession(object, services, locator, results);
    // Balances the caller's CoInitializeEx.
    CoUninitialize();
    return found;
}

BOOL CQWMIApp::SetWakeOnMagicPacketOnly(VARIANT *value)
{
    IWbemLocator *locator = NULL;
    IWbemServices *services = NULL;
    IEnumWbemClassObject *results = NULL;
    IWbemClassObject *object = NULL;
    VARIANT nameCell;
    char *name = NULL;
    BOOL stored = FALSE;

    VariantInit(&nameCell);
    if (OpenWmiSession(&locator, &services)
        && RunQuery(services, WmiNames::kAdapterQuery, &results)) {
        BOOL matched = FALSE;
        // Testing matched first keeps the matching object from being overwritten by another fetch;
        // it is still needed for the store.
        while (!matched && NextObject(results, &object)) {
            VariantClear(&nameCell);
            // A failed read leaves the cell empty, and an empty name
            // matches nothing.
            object->Get(WmiNames::kNameProperty, 0, &nameCell, NULL, NULL);
            // Frees the previous adapter's name itself, so only the last one is left to free at
            // the end.
            ConvertAdapterName(nameCell, &name);
            matched = HasVendorMarker(name);
            if (!matched) {
                object->Release();
                object = NULL;
            }
        }
        // No supported adapter: nothing to store.
        if (matched && object->Put(WmiNames::kWakeProperty, 0, value, 0) >= 0) {
            // Put changed only the local copy; this sends it to WMI. Update-only makes the call
            // fail rather than create a missing instance.
            stored = services->PutInstance(object, WBEM_FLAG_UPDATE_ONLY, NULL, NULL) >= 0;
        }
    }

    CloseWmiSession(object, services, locator, results);
    VariantClear(&nameCell);
    if (name != NULL)
        HeapFree(GetProcessHeap(), 0, name);
    // Must follow the releases above, as interface pointers may not be used once the apartment is
    // gone.
    CoUninitialize();
    return stored;
}
