#include "WmiSession.h"

#include "WmiNames.h"

namespace {

// One aligned pointer, written whole.
void Announce(const WCHAR *volatile *step, const WCHAR *name)
{
    if (step != NULL)
        *step = name;
}

} // namespace

HRESULT SetComSecurity()
{
    return CoInitializeSecurity(NULL, -1, NULL, NULL, RPC_C_AUTHN_LEVEL_DEFAULT,
                                RPC_C_IMP_LEVEL_IMPERSONATE, NULL, EOAC_NONE, NULL);
}

HRESULT OpenWmiNamespace(IWbemLocator **locator, IWbemServices **services,
                         const WCHAR *volatile *step)
{
    Announce(step, L"CoCreateInstance(WbemLocator)");
    HRESULT hr = CoCreateInstance(WmiNames::kLocatorClass, NULL, CLSCTX_INPROC_SERVER,
                                  WmiNames::kLocatorInterface, reinterpret_cast<void **>(locator));
    if (hr < 0)
        return hr;

    // WMI marshals the namespace by its length prefix: it must be a real BSTR.
    Announce(step, L"IWbemLocator::ConnectServer(root\\wmi)");
    BSTR wmiNamespace = SysAllocString(WmiNames::kNamespace);
    if (wmiNamespace == NULL)
        return E_OUTOFMEMORY;
    hr = (*locator)->ConnectServer(wmiNamespace, NULL, NULL, NULL, 0, NULL, NULL, services);
    SysFreeString(wmiNamespace);
    if (hr < 0)
        return hr;

    Announce(step, L"CoSetProxyBlanket");
    return CoSetProxyBlanket(*services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, NULL,
                             RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, NULL, EOAC_NONE);
}
