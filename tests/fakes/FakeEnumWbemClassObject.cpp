#include "FakeEnumWbemClassObject.h"

#include "FakeWbemClassObject.h"

FakeEnumWbemClassObject::FakeEnumWbemClassObject(FakeWmiWorld *world, const std::wstring &className,
                                                 const std::vector<FakeInstance> &instances)
    : FakeComObject(world),
      m_className(className),
      m_instances(instances)
{
}

STDMETHODIMP FakeEnumWbemClassObject::QueryInterface(REFIID riid, void **object)
{
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IEnumWbemClassObject)) {
        *object = static_cast<IEnumWbemClassObject *>(this);
        AddRef();
        return S_OK;
    }
    *object = NULL;
    return E_NOINTERFACE;
}

STDMETHODIMP FakeEnumWbemClassObject::Next(LONG timeout, ULONG count, IWbemClassObject **objects,
                                           ULONG *returned)
{
    std::string text = "Next " + Narrow(m_className) + " timeout=" + std::to_string(timeout)
                       + " count=" + std::to_string(count) + " -> ";
    // A stalled provider has nothing before the caller's timeout.
    DWORD stall = m_world->StallAt("next");
    if (stall > 0 && timeout != static_cast<LONG>(WBEM_INFINITE)
        && static_cast<DWORD>(timeout) < stall) {
        Sleep(static_cast<DWORD>(timeout));
        *returned = 0;
        m_world->Record(text + "timed out");
        return WBEM_S_TIMEDOUT;
    }
    m_world->Stall("next");
    HRESULT hr = m_world->FailureAt("next");
    if (hr < 0) {
        *returned = 0;
        m_world->Record(text + "failed");
        return hr;
    }
    ULONG given = 0;
    while (given < count && m_position < m_instances.size()) {
        const FakeInstance &instance = m_instances[m_position++];
        objects[given++] = new FakeWbemClassObject(m_world, m_className, instance);
        text += (given > 1 ? "," : "") + instance.label;
    }
    *returned = given;
    m_world->Record(given == 0 ? text + "end" : text);
    return given == count ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
}
