#include "AdapterReading.h"

#include <stdio.h>

#include "AdapterName.h"
#include "WmiNames.h"

namespace {

const int kFailureLength = ERROR_TEXT_LENGTH + 96;

// WMI's answers for a class that does not exist here.
BOOL MeansNoSuchClass(HRESULT hr)
{
    return hr == static_cast<HRESULT>(WBEM_E_INVALID_CLASS)
           || hr == static_cast<HRESULT>(WBEM_E_NOT_FOUND);
}

// Appends a name to a list of them, separated by commas, as far as it fits.
void AppendName(WCHAR *list, const WCHAR *name)
{
    const int size = CheckNames::kAdapterNamesLength;
    int used = lstrlenW(list);
    _snwprintf(list + used, size - 1 - used, L"%ls%ls", used > 0 ? L", " : L"", name);
    list[size - 1] = L'\0';
}

} // namespace

CAdapterReading::CAdapterReading()
    : m_thread(NULL),
      m_deadline(NULL),
      m_finished(FALSE),
      m_stuck(FALSE),
      m_call(L"CoInitializeEx"),
      m_locator(NULL),
      m_services(NULL),
      m_results(NULL),
      m_object(NULL),
      m_probe(READ_FAILED),
      m_adapters(READ_FAILED),
      m_adapterCount(0),
      m_setting(READ_NO_CLASS),
      m_settingValue(),
      m_probeFailure(),
      m_adapterFailure(),
      m_settingFailure(),
      m_stuckFailure(),
      m_firstVendorAdapter(),
      m_vendorAdapters()
{
    VariantInit(&m_settingValue);
}

// A reading left stuck keeps what it holds: its thread may still use it.
CAdapterReading::~CAdapterReading()
{
    if (m_thread != NULL && !Finish())
        return;
    if (m_thread != NULL)
        CloseHandle(m_thread);
    VariantClear(&m_settingValue);
}

void CAdapterReading::Start(const CDeadline *deadline)
{
    m_deadline = deadline;
    m_thread = CreateThread(NULL, 0, ThreadMain, this, 0, NULL);
    if (m_thread == NULL) {
        WCHAR text[ERROR_TEXT_LENGTH];
        DescribeWin32Error(GetLastError(), text);
        WCHAR reason[kFailureLength];
        _snwprintf(reason, kFailureLength - 1, L"CreateThread: %ls", text);
        reason[kFailureLength - 1] = L'\0';
        Refuse(reason);
    }
}

void CAdapterReading::Refuse(const WCHAR *reason)
{
    lstrcpynW(m_probeFailure, reason, kFailureLength);
    lstrcpynW(m_adapterFailure, reason, kFailureLength);
    m_probe = READ_FAILED;
    m_adapters = READ_FAILED;
    m_finished = TRUE;
}

BOOL CAdapterReading::Finish()
{
    if (m_finished || m_stuck)
        return m_finished;
    DWORD waited = WaitForSingleObject(m_thread, m_deadline->Remaining());
    if (waited == WAIT_OBJECT_0) {
        m_finished = TRUE;
        return TRUE;
    }
    m_stuck = TRUE;
    TimeUp(m_call, m_stuckFailure);
    return FALSE;
}

DWORD WINAPI CAdapterReading::ThreadMain(void *reading)
{
    static_cast<CAdapterReading *>(reading)->Read();
    return 0;
}

// One aligned pointer, written whole: the main thread reads it only to name
// the call a stuck reading never came back from.
void CAdapterReading::Calling(const WCHAR *call)
{
    m_call = call;
}

void CAdapterReading::Fail(HRESULT hr, WCHAR *failure)
{
    WCHAR text[ERROR_TEXT_LENGTH];
    DescribeHresult(hr, text);
    _snwprintf(failure, kFailureLength - 1, L"%ls: %ls", static_cast<const WCHAR *>(m_call), text);
    failure[kFailureLength - 1] = L'\0';
}

void CAdapterReading::TimeUp(const WCHAR *call, WCHAR *failure)
{
    _snwprintf(failure, kFailureLength - 1, L"%ls did not answer within the check's %lu s", call,
               CDeadline::Seconds());
    failure[kFailureLength - 1] = L'\0';
}

void CAdapterReading::ReleaseQuery()
{
    if (m_object != NULL)
        m_object->Release();
    if (m_results != NULL)
        m_results->Release();
    m_object = NULL;
    m_results = NULL;
}

void CAdapterReading::Release()
{
    ReleaseQuery();
    if (m_services != NULL)
        m_services->Release();
    if (m_locator != NULL)
        m_locator->Release();
    m_services = NULL;
    m_locator = NULL;
}

void CAdapterReading::Read()
{
    HRESULT hr = CoInitializeEx(NULL, COINIT_MULTITHREADED);
    if (hr < 0) {
        Fail(hr, m_adapterFailure);
        lstrcpynW(m_probeFailure, m_adapterFailure, kFailureLength);
        return;
    }
    if (Connect()) {
        ReadProbe();
        ReadAdapters();
    } else {
        lstrcpynW(m_probeFailure, m_adapterFailure, kFailureLength);
        m_probe = READ_FAILED;
        m_adapters = READ_FAILED;
    }
    Release();
    CoUninitialize();
}

BOOL CAdapterReading::Connect()
{
    Calling(L"CoCreateInstance(WbemLocator)");
    HRESULT hr =
        CoCreateInstance(WmiNames::kLocatorClass, NULL, CLSCTX_INPROC_SERVER,
                         WmiNames::kLocatorInterface, reinterpret_cast<void **>(&m_locator));
    if (hr < 0) {
        Fail(hr, m_adapterFailure);
        return FALSE;
    }
    // WMI marshals the namespace by its length prefix: it must be a real BSTR.
    Calling(L"IWbemLocator::ConnectServer(root\\wmi)");
    BSTR wmiNamespace = SysAllocString(WmiNames::kNamespace);
    hr = wmiNamespace != NULL
             ? m_locator->ConnectServer(wmiNamespace, NULL, NULL, NULL, 0, NULL, NULL, &m_services)
             : E_OUTOFMEMORY;
    SysFreeString(wmiNamespace);
    if (hr < 0) {
        Fail(hr, m_adapterFailure);
        return FALSE;
    }
    Calling(L"CoSetProxyBlanket");
    hr = CoSetProxyBlanket(m_services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, NULL,
                           RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, NULL, EOAC_NONE);
    if (hr < 0) {
        Fail(hr, m_adapterFailure);
        return FALSE;
    }
    return TRUE;
}

CAdapterReading::Outcome CAdapterReading::Query(const WCHAR *query, WCHAR *failure)
{
    ReleaseQuery();
    Calling(L"IWbemServices::ExecQuery");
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
    if (MeansNoSuchClass(hr))
        return READ_NO_CLASS;
    if (hr < 0) {
        Fail(hr, failure);
        return READ_FAILED;
    }
    return READ_DONE;
}

// Each wait no longer than the time left, less the moment that lets the
// objects be given back; a provider that keeps answering "not yet" runs into
// the limit.
CAdapterReading::Outcome CAdapterReading::Next(WCHAR *failure, BOOL *more)
{
    *more = FALSE;
    if (m_object != NULL) {
        m_object->Release();
        m_object = NULL;
    }
    const WCHAR *call = L"IEnumWbemClassObject::Next";
    Calling(call);
    for (;;) {
        DWORD left = m_deadline->RemainingBefore(CheckNames::kWmiGraceMs);
        if (left == 0) {
            TimeUp(call, failure);
            return READ_FAILED;
        }
        ULONG returned = 0;
        HRESULT hr = m_results->Next(static_cast<LONG>(left), 1, &m_object, &returned);
        if (hr == WBEM_S_TIMEDOUT && returned == 0)
            continue;
        // A query started with RETURN_IMMEDIATELY reports a missing class here.
        if (MeansNoSuchClass(hr))
            return READ_NO_CLASS;
        if (hr < 0) {
            Fail(hr, failure);
            return READ_FAILED;
        }
        *more = returned == 1 && m_object != NULL;
        if (!*more && m_object != NULL) {
            m_object->Release();
            m_object = NULL;
        }
        return READ_DONE;
    }
}

// One instance is enough: the platform offers T_RoutineEntry.
void CAdapterReading::ReadProbe()
{
    BOOL more = FALSE;
    m_probe = Query(WmiNames::kProbeQuery, m_probeFailure);
    if (m_probe == READ_DONE)
        m_probe = Next(m_probeFailure, &more);
    if (m_probe == READ_DONE && !more)
        m_probe = READ_NO_CLASS;
}

void CAdapterReading::ReadAdapters()
{
    m_adapters = Query(WmiNames::kAdapterQuery, m_adapterFailure);
    VARIANT nameCell;
    VariantInit(&nameCell);
    char *name = NULL;
    BOOL more = TRUE;
    while (m_adapters == READ_DONE) {
        m_adapters = Next(m_adapterFailure, &more);
        if (m_adapters != READ_DONE || !more)
            break;
        if (m_adapterCount == CheckNames::kWmiInstanceLimit) {
            _snwprintf(m_adapterFailure, kFailureLength - 1,
                       L"WMI lists more than %ld adapters: they were not all read",
                       CheckNames::kWmiInstanceLimit);
            m_adapterFailure[kFailureLength - 1] = L'\0';
            m_adapters = READ_FAILED;
            break;
        }
        ++m_adapterCount;
        VariantClear(&nameCell);
        Calling(L"IWbemClassObject::Get(InstanceName)");
        HRESULT hr = m_object->Get(WmiNames::kNameProperty, 0, &nameCell, NULL, NULL);
        if (hr < 0) {
            Fail(hr, m_adapterFailure);
            m_adapters = READ_FAILED;
            break;
        }
        // The one rule Nightjar itself finds its adapter by.
        ConvertAdapterName(nameCell, &name);
        if (!HasVendorMarker(name))
            continue;
        AppendName(m_vendorAdapters, V_BSTR(&nameCell));
        if (m_firstVendorAdapter[0] == L'\0') {
            lstrcpynW(m_firstVendorAdapter, V_BSTR(&nameCell), CheckNames::kAdapterNamesLength);
            ReadSetting();
        }
    }
    if (name != NULL)
        HeapFree(GetProcessHeap(), 0, name);
    VariantClear(&nameCell);
}

void CAdapterReading::ReadSetting()
{
    Calling(L"IWbemClassObject::Get(EnableWakeOnMagicPacketOnly)");
    HRESULT hr = m_object->Get(WmiNames::kWakeProperty, 0, &m_settingValue, NULL, NULL);
    m_setting = hr < 0 ? READ_FAILED : READ_DONE;
    if (hr < 0)
        Fail(hr, m_settingFailure);
}

CAdapterReading::Outcome CAdapterReading::Probe() const
{
    return m_stuck ? READ_FAILED : m_probe;
}

CAdapterReading::Outcome CAdapterReading::Adapters() const
{
    return m_stuck ? READ_FAILED : m_adapters;
}

LONG CAdapterReading::AdapterCount() const
{
    return m_adapterCount;
}

const WCHAR *CAdapterReading::VendorAdapters() const
{
    return m_stuck ? L"" : m_vendorAdapters;
}

const WCHAR *CAdapterReading::FirstVendorAdapter() const
{
    return m_firstVendorAdapter;
}

CAdapterReading::Outcome CAdapterReading::Setting() const
{
    return m_stuck ? READ_NO_CLASS : m_setting;
}

const VARIANT &CAdapterReading::SettingValue() const
{
    return m_settingValue;
}

const WCHAR *CAdapterReading::ProbeFailure() const
{
    return m_stuck ? m_stuckFailure : m_probeFailure;
}

const WCHAR *CAdapterReading::AdapterFailure() const
{
    return m_stuck ? m_stuckFailure : m_adapterFailure;
}

const WCHAR *CAdapterReading::SettingFailure() const
{
    return m_settingFailure;
}
