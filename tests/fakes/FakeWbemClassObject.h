#pragma once

#include "FakeComObject.h"

// {6E1F3C52-9A0B-4C57-8E2D-3B7A1C9F0D41}: lets the fake services recognise
// their own instances when they are stored back.
extern const IID IID_FakeWbemClassObject;

class FakeWbemClassObject : public IWbemClassObject, private FakeComObject
{
public:
    FakeWbemClassObject(FakeWmiWorld *world, const std::wstring &className,
                        const FakeInstance &instance);

    const std::wstring &ClassName() const { return m_className; }
    const FakeInstance &Instance() const { return m_instance; }

    STDMETHODIMP QueryInterface(REFIID riid, void **object) override;
    STDMETHODIMP_(ULONG) AddRef() override { return AddRefObject(); }
    STDMETHODIMP_(ULONG) Release() override { return ReleaseObject("object " + m_instance.label); }

    STDMETHODIMP Get(LPCWSTR name, LONG flags, VARIANT *value, CIMTYPE *type,
                     LONG *flavor) override;
    STDMETHODIMP Put(LPCWSTR name, LONG flags, VARIANT *value, CIMTYPE type) override;

    STDMETHODIMP GetQualifierSet(IWbemQualifierSet **) override FAKE_NOT_IMPLEMENTED
    STDMETHODIMP Delete(LPCWSTR) override FAKE_NOT_IMPLEMENTED
    STDMETHODIMP GetNames(LPCWSTR, LONG, VARIANT *, SAFEARRAY **) override FAKE_NOT_IMPLEMENTED
    STDMETHODIMP BeginEnumeration(LONG) override FAKE_NOT_IMPLEMENTED
    STDMETHODIMP Next(LONG, BSTR *, VARIANT *, CIMTYPE *, LONG *) override FAKE_NOT_IMPLEMENTED
    STDMETHODIMP EndEnumeration() override FAKE_NOT_IMPLEMENTED
    STDMETHODIMP GetPropertyQualifierSet(LPCWSTR,
                                         IWbemQualifierSet **) override FAKE_NOT_IMPLEMENTED
    STDMETHODIMP Clone(IWbemClassObject **) override FAKE_NOT_IMPLEMENTED
    STDMETHODIMP GetObjectText(LONG, BSTR *) override FAKE_NOT_IMPLEMENTED
    STDMETHODIMP SpawnDerivedClass(LONG, IWbemClassObject **) override FAKE_NOT_IMPLEMENTED
    STDMETHODIMP SpawnInstance(LONG, IWbemClassObject **) override FAKE_NOT_IMPLEMENTED
    STDMETHODIMP CompareTo(LONG, IWbemClassObject *) override FAKE_NOT_IMPLEMENTED
    STDMETHODIMP GetPropertyOrigin(LPCWSTR, BSTR *) override FAKE_NOT_IMPLEMENTED
    STDMETHODIMP InheritsFrom(LPCWSTR) override FAKE_NOT_IMPLEMENTED
    STDMETHODIMP GetMethod(LPCWSTR, LONG, IWbemClassObject **,
                           IWbemClassObject **) override FAKE_NOT_IMPLEMENTED
    STDMETHODIMP PutMethod(LPCWSTR, LONG, IWbemClassObject *,
                           IWbemClassObject *) override FAKE_NOT_IMPLEMENTED
    STDMETHODIMP DeleteMethod(LPCWSTR) override FAKE_NOT_IMPLEMENTED
    STDMETHODIMP BeginMethodEnumeration(LONG) override FAKE_NOT_IMPLEMENTED
    STDMETHODIMP NextMethod(LONG, BSTR *, IWbemClassObject **,
                            IWbemClassObject **) override FAKE_NOT_IMPLEMENTED
    STDMETHODIMP EndMethodEnumeration() override FAKE_NOT_IMPLEMENTED
    STDMETHODIMP GetMethodQualifierSet(LPCWSTR, IWbemQualifierSet **) override FAKE_NOT_IMPLEMENTED
    STDMETHODIMP GetMethodOrigin(LPCWSTR, BSTR *) override FAKE_NOT_IMPLEMENTED

private:
    std::wstring m_className;
    FakeInstance m_instance; // the caller's local copy, changed by Put
};
