// The locator and its class object: the entry into the fake WMI.
#include "FakeComObject.h"
#include "FakeWbemServices.h"

namespace {

class FakeWbemLocator : public IWbemLocator, private FakeComObject
{
public:
    explicit FakeWbemLocator(FakeWmiWorld *world)
        : FakeComObject(world)
    {
    }

    STDMETHODIMP QueryInterface(REFIID riid, void **object) override
    {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IWbemLocator)) {
            *object = static_cast<IWbemLocator *>(this);
            AddRef();
            return S_OK;
        }
        *object = NULL;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return AddRefObject(); }
    STDMETHODIMP_(ULONG) Release() override { return ReleaseObject("locator"); }

    STDMETHODIMP ConnectServer(const BSTR resource, const BSTR user, const BSTR password,
                               const BSTR locale, LONG securityFlags, const BSTR authority,
                               IWbemContext *context, IWbemServices **services) override
    {
        m_world->Record("ConnectServer namespace=" + DescribeBstrArgument(resource) + " user="
                        + DescribeBstrArgument(user) + " password=" + DescribeBstrArgument(password)
                        + " locale=" + DescribeBstrArgument(locale)
                        + " flags=" + std::to_string(securityFlags)
                        + " authority=" + DescribeBstrArgument(authority)
                        + " context=" + DescribePresence(context));
        *services = NULL;
        m_world->Stall("connect");
        HRESULT hr = m_world->FailureAt("connect");
        if (hr < 0)
            return hr;
        *services = new FakeWbemServices(m_world);
        return WBEM_S_NO_ERROR;
    }
};

// Not counted among the world's objects: the registration holds it for as
// long as the test wants.
class FakeLocatorFactory : public IClassFactory
{
public:
    explicit FakeLocatorFactory(FakeWmiWorld *world)
        : m_world(world)
    {
    }
    virtual ~FakeLocatorFactory() {}

    STDMETHODIMP QueryInterface(REFIID riid, void **object) override
    {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *object = static_cast<IClassFactory *>(this);
            AddRef();
            return S_OK;
        }
        *object = NULL;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_refs); }
    STDMETHODIMP_(ULONG) Release() override
    {
        ULONG refs = InterlockedDecrement(&m_refs);
        if (refs == 0)
            delete this;
        return refs;
    }

    STDMETHODIMP CreateInstance(IUnknown *outer, REFIID riid, void **object) override
    {
        *object = NULL;
        ++m_world->sessions;
        m_world->Record(
            std::string("CreateLocator outer=") + DescribePresence(outer)
            + (IsEqualIID(riid, IID_IWbemLocator) ? " iid=IWbemLocator" : " iid=other"));
        if (outer != NULL)
            return CLASS_E_NOAGGREGATION;
        HRESULT hr = m_world->FailureAt("locator");
        if (hr < 0)
            return hr;
        FakeWbemLocator *locator = new FakeWbemLocator(m_world);
        hr = locator->QueryInterface(riid, object);
        locator->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

private:
    FakeWmiWorld *m_world;
    LONG m_refs = 1;
};

} // namespace

IClassFactory *CreateFakeLocatorFactory(FakeWmiWorld *world)
{
    return new FakeLocatorFactory(world);
}
