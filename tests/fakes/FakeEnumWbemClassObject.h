#pragma once

#include "FakeComObject.h"

class FakeEnumWbemClassObject : public IEnumWbemClassObject, private FakeComObject
{
public:
    FakeEnumWbemClassObject(FakeWmiWorld *world, const std::wstring &className,
                            const std::vector<FakeInstance> &instances);

    STDMETHODIMP QueryInterface(REFIID riid, void **object) override;
    STDMETHODIMP_(ULONG) AddRef() override { return AddRefObject(); }
    STDMETHODIMP_(ULONG) Release() override { return ReleaseObject("enumerator"); }

    STDMETHODIMP Next(LONG timeout, ULONG count, IWbemClassObject **objects,
                      ULONG *returned) override;

    STDMETHODIMP Reset() override FAKE_NOT_IMPLEMENTED
    STDMETHODIMP NextAsync(ULONG, IWbemObjectSink *) override FAKE_NOT_IMPLEMENTED
    STDMETHODIMP Clone(IEnumWbemClassObject **) override FAKE_NOT_IMPLEMENTED
    STDMETHODIMP Skip(LONG, ULONG) override FAKE_NOT_IMPLEMENTED

private:
    std::wstring m_className;
    std::vector<FakeInstance> m_instances;
    size_t m_position = 0;
};
