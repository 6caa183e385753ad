/*
 * Holds a COM class registration on a separate thread: the constructor waits until registration
 * has been tried, and the destructor tells the thread to revoke it and leave.
 */
#include "LocatorRegistration.h"

#include <wbemcli.h>

LocatorRegistration::LocatorRegistration(FakeWmiWorld *world)
    : m_world(world)
{
    m_ready = CreateEventA(NULL, TRUE, FALSE, NULL);
    m_stop = CreateEventA(NULL, TRUE, FALSE, NULL);
    m_thread = CreateThread(NULL, 0, &LocatorRegistration::Hold, this, 0, NULL);
    WaitForSingleObject(m_ready, INFINITE);
}

LocatorRegistration::~LocatorRegistration()
{
    // The thread must finish before its events are closed, as it still waits on m_stop.
    SetEvent(m_stop);
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    CloseHandle(m_stop);
    CloseHandle(m_ready);
}

DWORD WINAPI LocatorRegistration::Hold(void *param)
{
    LocatorRegistration *self = static_cast<LocatorRegistration *>(param);
    DWORD cookie = 0;
    bool entered = CoInitializeEx(NULL, COINIT_MULTITHREADED) >= 0;
    if (entered) {
        IClassFactory *factory = CreateFakeLocatorFactory(self->m_world);
        self->m_registered = CoRegisterClassObject(CLSID_WbemLocator, factory, CLSCTX_INPROC_SERVER,
                                                   REGCLS_MULTIPLEUSE, &cookie)
                             >= 0;
        // COM keeps its own reference while the class is registered.
        factory->Release();
    }
    // Signalled after a failure too, or the constructor would wait forever. m_registered is
    // already final here.
    SetEvent(self->m_ready);
    WaitForSingleObject(self->m_stop, INFINITE);
    if (self->m_registered)
        CoRevokeClassObject(cookie);
    if (entered)
        CoUninitialize();
    return 0;
}
