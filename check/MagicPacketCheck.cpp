#include "MagicPacketCheck.h"

#include "AdapterName.h"
#include "ErrorText.h"
#include "WmiNames.h"

namespace {

const WCHAR kCheck[] = L"magic-packet-only";

// WMI's answers for a class that does not exist here.
BOOL MeansNoSuchClass(HRESULT hr)
{
    return hr == static_cast<HRESULT>(WBEM_E_INVALID_CLASS)
           || hr == static_cast<HRESULT>(WBEM_E_NOT_FOUND);
}

} // namespace

CMagicPacketCheck::CMagicPacketCheck()
    : m_locator(NULL),
      m_services(NULL),
      m_results(NULL),
      m_object(NULL),
      m_failedCall(NULL),
      m_error(S_OK)
{
}

CMagicPacketCheck::~CMagicPacketCheck()
{
    ReleaseQuery();
    if (m_services != NULL)
        m_services->Release();
    if (m_locator != NULL)
        m_locator->Release();
}

BOOL CMagicPacketCheck::Succeeded(HRESULT hr, const WCHAR *call)
{
    if (hr >= 0)
        return TRUE;
    m_failedCall = call;
    m_error = hr;
    return FALSE;
}

void CMagicPacketCheck::Fail(CReport *report)
{
    WCHAR text[ERROR_TEXT_LENGTH];
    DescribeHresult(m_error, text);
    report->Add(kCheck, CHECK_FAIL, L"%ls: %ls", m_failedCall, text);
}

void CMagicPacketCheck::ReleaseQuery()
{
    if (m_object != NULL)
        m_object->Release();
    if (m_results != NULL)
        m_results->Release();
    m_object = NULL;
    m_results = NULL;
}

BOOL CMagicPacketCheck::Connect()
{
    HRESULT hr =
        CoCreateInstance(WmiNames::kLocatorClass, NULL, CLSCTX_INPROC_SERVER,
                         WmiNames::kLocatorInterface, reinterpret_cast<void **>(&m_locator));
    if (!Succeeded(hr, L"CoCreateInstance(WbemLocator)"))
        return FALSE;
    // WMI marshals the namespace by its length prefix: it must be a real BSTR.
    BSTR wmiNamespace = SysAllocString(WmiNames::kNamespace);
    hr = wmiNamespace != NULL
             ? m_locator->ConnectServer(wmiNamespace, NULL, NULL, NULL, 0, NULL, NULL, &m_services)
             : E_OUTOFMEMORY;
    SysFreeString(wmiNamespace);
    if (!Succeeded(hr, L"IWbemLocator::ConnectServer(root\\wmi)"))
        return FALSE;
    hr = CoSetProxyBlanket(m_services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, NULL,
                           RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, NULL, EOAC_NONE);
    return Succeeded(hr, L"CoSetProxyBlanket");
}

BOOL CMagicPacketCheck::Query(const WCHAR *query, BOOL *missing)
{
    ReleaseQuery();
    BSTR language = SysAllocString(WmiNames::kQueryLanguage);
    BSTR text = SysAllocString(query);
    HRESULT hr = E_OUTOFMEMORY;
    if (language != NULL && text != NULL) {
        hr = m_services->ExecQuery(language, text,
                                   WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, NULL,
                                   &m_results);
    }
    SysFreeString(text);
    SysFreeString(language);
    *missing = MeansNoSuchClass(hr);
    return Succeeded(hr, L"IWbemServices::ExecQuery");
}

BOOL CMagicPacketCheck::Next(BOOL *missing)
{
    if (m_object != NULL) {
        m_object->Release();
        m_object = NULL;
    }
    ULONG returned = 0;
    HRESULT hr = m_results->Next(WBEM_INFINITE, 1, &m_object, &returned);
    // A query started with RETURN_IMMEDIATELY reports a missing class here.
    *missing = MeansNoSuchClass(hr);
    if (!Succeeded(hr, L"IEnumWbemClassObject::Next"))
        return FALSE;
    if (returned == 1 && m_object != NULL)
        return TRUE;
    if (m_object != NULL) {
        m_object->Release();
        m_object = NULL;
    }
    return FALSE;
}

BOOL CMagicPacketCheck::CountProbeInstances(LONG *count, BOOL *missing)
{
    *count = 0;
    if (!Query(WmiNames::kProbeQuery, missing))
        return *missing;
    while (Next(missing))
        ++*count;
    return m_failedCall == NULL || *missing;
}

void CMagicPacketCheck::CheckAdapters(CReport *report)
{
    BOOL missing = FALSE;
    if (!Query(WmiNames::kAdapterQuery, &missing)) {
        if (missing)
            report->Add(kCheck, CHECK_SKIP,
                        L"no MSNdis_DeviceWakeOnMagicPacketOnly class: no adapter that could "
                        L"wake on magic packets");
        else
            Fail(report);
        return;
    }
    VARIANT nameCell;
    VARIANT wakeCell;
    VariantInit(&nameCell);
    VariantInit(&wakeCell);
    char *name = NULL;
    LONG adapters = 0;
    BOOL matched = FALSE;
    BOOL read = TRUE;
    while (!matched && read && Next(&missing)) {
        ++adapters;
        VariantClear(&nameCell);
        read = Succeeded(m_object->Get(WmiNames::kNameProperty, 0, &nameCell, NULL, NULL),
                         L"IWbemClassObject::Get(InstanceName)");
        if (read) {
            // The one rule Nightjar itself finds its adapter by.
            ConvertAdapterName(nameCell, &name);
            matched = HasVendorMarker(name);
        }
    }
    // A failed read is reported below, before anything is judged.
    if (matched
        && !Succeeded(m_object->Get(WmiNames::kWakeProperty, 0, &wakeCell, NULL, NULL),
                      L"IWbemClassObject::Get(EnableWakeOnMagicPacketOnly)"))
        matched = FALSE;
    const WCHAR *shown = V_BSTR(&nameCell);
    if (m_failedCall != NULL && missing) {
        report->Add(kCheck, CHECK_SKIP,
                    L"no MSNdis_DeviceWakeOnMagicPacketOnly class: no adapter that could "
                    L"wake on magic packets");
    } else if (m_failedCall != NULL) {
        Fail(report);
    } else if (!matched) {
        report->Add(kCheck, CHECK_SKIP, L"no Marvell or Atheros adapter among the %ld in WMI",
                    adapters);
    } else if (V_VT(&wakeCell) != VT_BOOL) {
        report->Add(kCheck, CHECK_FAIL,
                    L"EnableWakeOnMagicPacketOnly of %ls is not a true or false value (type %u)",
                    shown, static_cast<unsigned>(V_VT(&wakeCell)));
    } else if (V_BOOL(&wakeCell) == VARIANT_FALSE) {
        report->Add(kCheck, CHECK_FAIL, L"EnableWakeOnMagicPacketOnly of %ls is false", shown);
    } else {
        report->Add(kCheck, CHECK_PASS, L"EnableWakeOnMagicPacketOnly of %ls is true", shown);
    }
    if (name != NULL)
        HeapFree(GetProcessHeap(), 0, name);
    VariantClear(&wakeCell);
    VariantClear(&nameCell);
}

void CMagicPacketCheck::Check(CReport *report)
{
    if (!Connect()) {
        Fail(report);
        return;
    }
    LONG entries = 0;
    BOOL missing = FALSE;
    if (!CountProbeInstances(&entries, &missing)) {
        Fail(report);
        return;
    }
    if (entries == 0) {
        report->Add(kCheck, CHECK_SKIP,
                    L"the platform has no T_RoutineEntry: Nightjar changes no adapter here");
        return;
    }
    m_failedCall = NULL;
    CheckAdapters(report);
}
