#include "AdapterReading.h"

#include <stdio.h>

#include "AdapterName.h"
#include "WakeDeviceTable.h"
#include "WmiNames.h"
#include "WmiSession.h"

namespace {

const int kFailureLength = ERROR_TEXT_LENGTH + 96;

// WMI's answers for a class that does not exist here.
BOOL MeansNoSuchClass(HRESULT hr)
{
    return hr == static_cast<HRESULT>(WBEM_E_INVALID_CLASS)
           || hr == static_cast<HRESULT>(WBEM_E_NOT_FOUND);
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
      m_vendors(),
      m_vendorCount(0),
      m_adaptersRead(FALSE)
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
        InterlockedExchange(&m_adaptersRead, TRUE);
        if (m_vendorCount > 0)
            ReadAddresses();
    } else {
        lstrcpynW(m_probeFailure, m_adapterFailure, kFailureLength);
        m_probe = READ_FAILED;
        m_adapters = READ_FAILED;
    }
    Release();
    CoUninitialize();
}

// OpenWmiNamespace names each step in m_call while under way, as Calling does.
BOOL CAdapterReading::Connect()
{
    HRESULT hr = OpenWmiNamespace(&m_locator, &m_services, &m_call);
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
        KeepVendor(V_BSTR(&nameCell));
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

// Each vendor adapter's own setting, for the inventory; the first one's
// value is kept whole for the magic-packet-only line.
void CAdapterReading::KeepVendor(const WCHAR *name)
{
    if (m_vendorCount == CheckNames::kVendorAdapterLimit)
        return;
    VendorAdapter &vendor = m_vendors[m_vendorCount++];
    lstrcpynW(vendor.name, name, CheckNames::kInstanceNameLength);
    vendor.chip = FindWakeChip(vendor.name);
    VARIANT value;
    VariantInit(&value);
    Calling(L"IWbemClassObject::Get(EnableWakeOnMagicPacketOnly)");
    HRESULT hr = m_object->Get(WmiNames::kWakeProperty, 0, &value, NULL, NULL);
    vendor.setting = hr < 0 ? READ_FAILED : READ_DONE;
    vendor.settingIsBool = hr >= 0 && V_VT(&value) == VT_BOOL;
    vendor.magicPacketOnly = vendor.settingIsBool && V_BOOL(&value) != VARIANT_FALSE;
    VariantClear(&value);
}

// The MAC addresses are for the inventory alone: a class that is missing or
// fails leaves them unknown and changes no line.
void CAdapterReading::ReadAddresses()
{
    WCHAR failure[kFailureLength];
    Outcome outcome = Query(CheckNames::kAddressQuery, failure);
    VARIANT nameCell;
    VariantInit(&nameCell);
    BOOL more = TRUE;
    for (LONG read = 0; outcome == READ_DONE && read < CheckNames::kWmiInstanceLimit; ++read) {
        outcome = Next(failure, &more);
        if (outcome != READ_DONE || !more)
            break;
        VariantClear(&nameCell);
        Calling(L"IWbemClassObject::Get(InstanceName)");
        if (m_object->Get(WmiNames::kNameProperty, 0, &nameCell, NULL, NULL) >= 0
            && V_VT(&nameCell) == VT_BSTR && V_BSTR(&nameCell) != NULL)
            ReadAddress(V_BSTR(&nameCell));
    }
    VariantClear(&nameCell);
    ReleaseQuery();
}

void CAdapterReading::ReadAddress(const WCHAR *name)
{
    VendorAdapter *vendor = NULL;
    for (int i = 0; i < m_vendorCount && vendor == NULL; ++i) {
        if (CompareStringOrdinal(m_vendors[i].name, -1, name, -1, FALSE) == CSTR_EQUAL)
            vendor = &m_vendors[i];
    }
    if (vendor == NULL)
        return;
    VARIANT embedded;
    VARIANT bytes;
    VariantInit(&embedded);
    VariantInit(&bytes);
    IWbemClassObject *address = NULL;
    Calling(L"IWbemClassObject::Get(NdisCurrentAddress)");
    HRESULT hr = m_object->Get(CheckNames::kAddressProperty, 0, &embedded, NULL, NULL);
    if (hr >= 0 && V_VT(&embedded) == VT_UNKNOWN && V_UNKNOWN(&embedded) != NULL)
        hr = V_UNKNOWN(&embedded)->QueryInterface(CheckNames::kClassObjectInterface,
                                                  reinterpret_cast<void **>(&address));
    else
        hr = E_UNEXPECTED;
    if (hr >= 0) {
        Calling(L"IWbemClassObject::Get(Address)");
        hr = address->Get(CheckNames::kAddressBytesProperty, 0, &bytes, NULL, NULL);
    }
    // Six bytes in a one-dimensional array, or no address.
    SAFEARRAY *array = hr >= 0 && V_VT(&bytes) == (VT_ARRAY | VT_UI1) ? V_ARRAY(&bytes) : NULL;
    LONG lower = 0;
    LONG upper = -1;
    void *data = NULL;
    if (array != NULL && SafeArrayGetDim(array) == 1 && SafeArrayGetLBound(array, 1, &lower) >= 0
        && SafeArrayGetUBound(array, 1, &upper) >= 0 && upper - lower + 1 == CheckNames::kMacLength
        && SafeArrayAccessData(array, &data) >= 0) {
        CopyMemory(vendor->mac, data, CheckNames::kMacLength);
        vendor->hasMac = TRUE;
        SafeArrayUnaccessData(array);
    }
    VariantClear(&bytes);
    if (address != NULL)
        address->Release();
    VariantClear(&embedded);
}

// A reading stuck past the adapters keeps them; one stuck before, nothing.
BOOL CAdapterReading::Lost() const
{
    return m_stuck && !m_adaptersRead;
}

CAdapterReading::Outcome CAdapterReading::Probe() const
{
    return Lost() ? READ_FAILED : m_probe;
}

CAdapterReading::Outcome CAdapterReading::Adapters() const
{
    return Lost() ? READ_FAILED : m_adapters;
}

int CAdapterReading::VendorCount() const
{
    return Lost() ? 0 : m_vendorCount;
}

const CAdapterReading::VendorAdapter &CAdapterReading::Vendor(int index) const
{
    return m_vendors[index];
}

int CAdapterReading::FirstChipAdapter() const
{
    for (int i = 0; i < VendorCount(); ++i) {
        if (m_vendors[i].chip >= 0)
            return i;
    }
    return -1;
}

BOOL CAdapterReading::HasMac(int index) const
{
    // A reading still under way may be writing it.
    return !m_stuck && m_vendors[index].hasMac;
}

LONG CAdapterReading::AdapterCount() const
{
    return m_adapterCount;
}

const WCHAR *CAdapterReading::FirstVendorAdapter() const
{
    return m_firstVendorAdapter;
}

CAdapterReading::Outcome CAdapterReading::Setting() const
{
    return Lost() ? READ_NO_CLASS : m_setting;
}

const VARIANT &CAdapterReading::SettingValue() const
{
    return m_settingValue;
}

const WCHAR *CAdapterReading::ProbeFailure() const
{
    return Lost() ? m_stuckFailure : m_probeFailure;
}

const WCHAR *CAdapterReading::AdapterFailure() const
{
    return Lost() ? m_stuckFailure : m_adapterFailure;
}

const WCHAR *CAdapterReading::SettingFailure() const
{
    return m_settingFailure;
}
