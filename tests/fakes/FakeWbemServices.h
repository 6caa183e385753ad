#pragma once

#include "FakeComObject.h"

// A connection to one namespace. IClientSecurity is there because the COM
// runtime sets the proxy blanket through it.
class FakeWbemServices : public IWbemServices, public IClientSecurity, private FakeComObject
{
public:
    explicit FakeWbemServices(FakeWmiWorld *world);

    STDMETHODIMP QueryInterface(REFIID riid, void **object) override;
    STDMETHODIMP_(ULONG) AddRef() override { return AddRefObject(); }
    STDMETHODIMP_(ULONG) Release() override { return ReleaseObject("services"); }

    STDMETHODIMP ExecQuery(const BSTR language, const BSTR query, LONG flags, IWbemContext *context,
                           IEnumWbemClassObject **results) override;
    STDMETHODIMP PutInstance(IWbemClassObject *instance, LONG flags, IWbemContext *context,
                             IWbemCallResult **callResult) override;

    STDMETHODIMP SetBlanket(IUnknown *proxy, DWORD authnService, DWORD authzService,
                            OLECHAR *principal, DWORD authnLevel, DWORD impLevel, void *authInfo,
                            DWORD capabilities) override;
    STDMETHODIMP QueryBlanket(IUnknown *, DWORD *, DWORD *, OLECHAR **, DWORD *, DWORD *, void **,
                              DWORD *) override FAKE_NOT_IMPLEMENTED
    STDMETHODIMP CopyProxy(IUnknown *, IUnknown **) override FAKE_NOT_IMPLEMENTED

    STDMETHODIMP OpenNamespace(const BSTR, LONG, IWbemContext *, IWbemServices **,
                               IWbemCallResult **) override FAKE_NOT_IMPLEMENTED
    STDMETHODIMP CancelAsyncCall(IWbemObjectSink *) override FAKE_NOT_IMPLEMENTED
    STDMETHODIMP QueryObjectSink(LONG, IWbemObjectSink **) override FAKE_NOT_IMPLEMENTED
    STDMETHODIMP GetObject(const BSTR, LONG, IWbemContext *, IWbemClassObject **,
                           IWbemCallResult **) override FAKE_NOT_IMPLEMENTED
    STDMETHODIMP GetObjectAsync(const BSTR, LONG, IWbemContext *,
                                IWbemObjectSink *) override FAKE_NOT_IMPLEMENTED
    STDMETHODIMP PutClass(IWbemClassObject *, LONG, IWbemContext *,
                          IWbemCallResult **) override FAKE_NOT_IMPLEMENTED
    STDMETHODIMP PutClassAsync(IWbemClassObject *, LONG, IWbemContext *,
                               IWbemObjectSink *) override FAKE_NOT_IMPLEMENTED
    STDMETHODIMP DeleteClass(const BSTR, LONG, IWbemContext *,
                             IWbemCallResult **) override FAKE_NOT_IMPLEMENTED
    STDMETHODIMP DeleteClassAsync(const BSTR, LONG, IWbemContext *,
                                  IWbemObjectSink *) override FAKE_NOT_IMPLEMENTED
    STDMETHODIMP CreateClassEnum(const BSTR, LONG, IWbemContext *,
                                 IEnumWbemClassObject **) override FAKE_NOT_IMPLEMENTED
    STDMETHODIMP CreateClassEnumAsync(const BSTR, LONG, IWbemContext *,
                                      IWbemObjectSink *) override FAKE_NOT_IMPLEMENTED
    STDMETHODIMP PutInstanceAsync(IWbemClassObject *, LONG, IWbemContext *,
                                  IWbemObjectSink *) override FAKE_NOT_IMPLEMENTED
    STDMETHODIMP DeleteInstance(const BSTR, LONG, IWbemContext *,
                                IWbemCallResult **) override FAKE_NOT_IMPLEMENTED
    STDMETHODIMP DeleteInstanceAsync(const BSTR, LONG, IWbemContext *,
                                     IWbemObjectSink *) override FAKE_NOT_IMPLEMENTED
    STDMETHODIMP CreateInstanceEnum(const BSTR, LONG, IWbemContext *,
                                    IEnumWbemClassObject **) override FAKE_NOT_IMPLEMENTED
    STDMETHODIMP CreateInstanceEnumAsync(const BSTR, LONG, IWbemContext *,
                                         IWbemObjectSink *) override FAKE_NOT_IMPLEMENTED
    STDMETHODIMP ExecQueryAsync(const BSTR, const BSTR, LONG, IWbemContext *,
                                IWbemObjectSink *) override FAKE_NOT_IMPLEMENTED
    STDMETHODIMP ExecNotificationQuery(const BSTR, const BSTR, LONG, IWbemContext *,
                                       IEnumWbemClassObject **) override FAKE_NOT_IMPLEMENTED
    STDMETHODIMP ExecNotificationQueryAsync(const BSTR, const BSTR, LONG, IWbemContext *,
                                            IWbemObjectSink *) override FAKE_NOT_IMPLEMENTED
    STDMETHODIMP ExecMethod(const BSTR, const BSTR, LONG, IWbemContext *, IWbemClassObject *,
                            IWbemClassObject **, IWbemCallResult **) override FAKE_NOT_IMPLEMENTED
    STDMETHODIMP ExecMethodAsync(const BSTR, const BSTR, LONG, IWbemContext *, IWbemClassObject *,
                                 IWbemObjectSink *) override FAKE_NOT_IMPLEMENTED
};
