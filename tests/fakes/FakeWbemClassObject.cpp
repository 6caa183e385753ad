#include "FakeWbemClassObject.h"

const IID IID_FakeWbemClassObject = {
    0x6e1f3c52, 0x9a0b, 0x4c57, {0x8e, 0x2d, 0x3b, 0x7a, 0x1c, 0x9f, 0x0d, 0x41}};

namespace {

// What a read of an object-valued property hands out. Counted among the
// world's objects, so a VARIANT overwritten without VariantClear shows as a
// live object; its release is not recorded, being the value's owner's.
class FakeEmbeddedObject : public IUnknown, private FakeComObject
{
public:
    explicit FakeEmbeddedObject(FakeWmiWorld *world)
        : FakeComObject(world)
    {
    }

    STDMETHODIMP QueryInterface(REFIID riid, void **object) override
    {
        if (IsEqualIID(riid, IID_IUnknown)) {
            *object = static_cast<IUnknown *>(this);
            AddRef();
            return S_OK;
        }
        *object = NULL;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return AddRefObject(); }
    STDMETHODIMP_(ULONG) Release() override { return ReleaseObject(std::string()); }
};

} // namespace

FakeWbemClassObject::FakeWbemClassObject(FakeWmiWorld *world, const std::wstring &className,
                                         const FakeInstance &instance)
    : FakeComObject(world),
      m_className(className),
      m_instance(instance)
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

STDMETHODIMP FakeWbemClassObject::Get(LPCWSTR name, LONG flags, VARIANT *value, CIMTYPE *type,
                                      LONG *flavor)
{
    m_world->Record("Get " + m_instance.label + " \"" + Narrow(name)
                    + "\" flags=" + std::to_string(flags) + " type=" + (type ? "cell" : "null")
                    + " flavor=" + (flavor ? "cell" : "null"));
    for (const auto &embedded : m_instance.embedded) {
        if (embedded.first == name) {
            VariantInit(value);
            V_VT(value) = VT_UNKNOWN;
            V_UNKNOWN(value) = static_cast<IWbemClassObject *>(
                new FakeWbemClassObject(m_world, std::wstring(), embedded.second));
            return S_OK;
        }
    }
    const OwnedVariant *property = m_instance.Find(name);
    if (property == NULL)
        return WBEM_E_NOT_FOUND;
    // Like WMI, the target is overwritten, not cleared first.
    VariantInit(value);
    if (V_VT(&property->Get()) == VT_UNKNOWN) {
        // Like an embedded instance in WMI: every read gets an object of its own.
        V_VT(value) = VT_UNKNOWN;
        V_UNKNOWN(value) = new FakeEmbeddedObject(m_world);
        return S_OK;
    }
    HRESULT hr = VariantCopy(value, const_cast<VARIANT *>(&property->Get()));
    if (hr >= 0 && V_VT(value) == VT_BSTR && V_BSTR(value) != NULL && m_world->onStringHandedOut)
        m_world->onStringHandedOut(V_BSTR(value));
    return hr;
}

STDMETHODIMP FakeWbemClassObject::Put(LPCWSTR name, LONG flags, VARIANT *value, CIMTYPE type)
{
    m_world->Record("Put " + m_instance.label + " \"" + Narrow(name)
                    + "\" flags=" + std::to_string(flags) + " value=" + DescribeVariant(*value)
                    + " type=" + std::to_string(type));
    HRESULT hr = m_world->FailureAt("put");
    if (hr < 0)
        return hr;
    m_instance.Set(name, *value);
    return S_OK;
}
