#include "FakeWbemClassObject.h"

const IID IID_FakeWbemClassObject =
    {0x6e1f3c52, 0x9a0b, 0x4c57, {0x8e, 0x2d, 0x3b, 0x7a, 0x1c, 0x9f, 0x0d, 0x41}};

FakeWbemClassObject::FakeWbemClassObject(FakeWmiWorld *world, const std::wstring &className,
                                         const FakeInstance &instance)
    : FakeComObject(world), m_className(className), m_instance(instance)
{
}

STDMETHODIMP FakeWbemClassObject::QueryInterface(REFIID riid, void **object)
{
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IWbemClassObject)
        || IsEqualIID(riid, IID_FakeWbemClassObject)) {
        *object = static_cast<IWbemClassObject *>(this);
        AddRef();
        return S_OK;
    }
    *object = NULL;
    return E_NOINTERFACE;
}

STDMETHODIMP FakeWbemClassObject::Get(LPCWSTR name, LONG flags, VARIANT *value,
                                      CIMTYPE *type, LONG *flavor)
{
    m_world->Record("Get " + m_instance.label + " \"" + Narrow(name) + "\" flags="
                    + std::to_string(flags) + " type=" + (type ? "cell" : "null")
                    + " flavor=" + (flavor ? "cell" : "null"));
    const OwnedVariant *property = m_instance.Find(name);
    if (property == NULL)
        return WBEM_E_NOT_FOUND;
    // Like WMI, the target is overwritten, not cleared first.
    VariantInit(value);
    return VariantCopy(value, const_cast<VARIANT *>(&property->Get()));
}

STDMETHODIMP FakeWbemClassObject::Put(LPCWSTR name, LONG flags, VARIANT *value, CIMTYPE type)
{
    m_world->Record("Put " + m_instance.label + " \"" + Narrow(name) + "\" flags="
                    + std::to_string(flags) + " value=" + DescribeVariant(*value)
                    + " type=" + std::to_string(type));
    HRESULT hr = m_world->FailureAt("put");
    if (hr < 0)
        return hr;
    m_instance.Set(name, *value);
    return S_OK;
}
