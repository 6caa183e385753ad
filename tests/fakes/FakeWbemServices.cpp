#include "FakeWbemServices.h"

#include <stdio.h>

#include "FakeEnumWbemClassObject.h"
#include "FakeWbemClassObject.h"

namespace {

std::string Hex(unsigned long value)
{
    char text[16];
    snprintf(text, sizeof(text), "0x%lx", value);
    return text;
}

// The class a "SELECT * from <class>" query names.
std::wstring QueriedClass(const wchar_t *query)
{
    std::wstring text(query ? query : L"");
    size_t from = text.rfind(L' ');
    return from == std::wstring::npos ? text : text.substr(from + 1);
}

} // namespace

FakeWbemServices::FakeWbemServices(FakeWmiWorld *world)
    : FakeComObject(world)
{
}

STDMETHODIMP FakeWbemServices::QueryInterface(REFIID riid, void **object)
{
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IWbemServices)) {
        *object = static_cast<IWbemServices *>(this);
    } else if (IsEqualIID(riid, IID_IClientSecurity)) {
        *object = static_cast<IClientSecurity *>(this);
    } else {
        *object = NULL;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP FakeWbemServices::SetBlanket(IUnknown *, DWORD authnService, DWORD authzService,
                                          OLECHAR *principal, DWORD authnLevel, DWORD impLevel,
                                          void *authInfo, DWORD capabilities)
{
    m_world->Record("SetBlanket authn=" + std::to_string(authnService) + " authz="
                    + std::to_string(authzService) + " principal=" + DescribePresence(principal)
                    + " level=" + std::to_string(authnLevel) + " impersonation="
                    + std::to_string(impLevel) + " identity=" + DescribePresence(authInfo)
                    + " capabilities=" + std::to_string(capabilities));
    return m_world->FailureAt("blanket");
}

STDMETHODIMP FakeWbemServices::ExecQuery(const BSTR language, const BSTR query, LONG flags,
                                         IWbemContext *context, IEnumWbemClassObject **results)
{
    m_world->Record("ExecQuery language=" + DescribeBstrArgument(language)
                    + " query=" + DescribeBstrArgument(query) + " flags=" + Hex(flags)
                    + " context=" + DescribePresence(context));
    *results = NULL;
    std::wstring className = QueriedClass(query);
    m_world->Stall("query:" + Narrow(className));
    HRESULT hr = m_world->FailureAt("query:" + Narrow(className));
    if (hr < 0)
        return hr;
    auto found = m_world->classes.find(className);
    if (found == m_world->classes.end())
        return WBEM_E_INVALID_CLASS;
    *results = new FakeEnumWbemClassObject(m_world, className, found->second);
    return WBEM_S_NO_ERROR;
}

STDMETHODIMP FakeWbemServices::PutInstance(IWbemClassObject *instance, LONG flags,
                                           IWbemContext *context, IWbemCallResult **callResult)
{
    FakeWbemClassObject *fake = NULL;
    if (instance == NULL
        || instance->QueryInterface(IID_FakeWbemClassObject, reinterpret_cast<void **>(&fake))
               < 0) {
        m_world->Record("PutInstance foreign-object flags=" + Hex(flags));
        return WBEM_E_INVALID_PARAMETER;
    }
    std::string values;
    for (const auto &property : fake->Instance().properties)
        values += " " + Narrow(property.first) + "=" + DescribeVariant(property.second.Get());
    m_world->Record("PutInstance " + fake->Instance().label + " flags=" + Hex(flags)
                    + " context=" + DescribePresence(context)
                    + " result=" + DescribePresence(callResult) + " :" + values);

    HRESULT hr = m_world->FailureAt("putinstance");
    if (hr >= 0) {
        FakeInstance *stored = m_world->FindInstance(fake->ClassName(), fake->Instance().label);
        if (stored != NULL)
            *stored = fake->Instance();
    }
    fake->Release();
    return hr;
}
