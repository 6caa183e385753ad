#pragma once

#include "FakeWmiWorld.h"

// Registers the fake locator for CLSID_WbemLocator in the process's
// multithreaded apartment, and keeps that apartment alive from a thread of
// its own, so the registration outlives the CoUninitialize of the code under
// test. A thread that has left its apartment then shows as "implicit-mta".
class LocatorRegistration
{
public:
    explicit LocatorRegistration(FakeWmiWorld *world);
    ~LocatorRegistration();

    bool Registered() const { return m_registered; }

private:
    static DWORD WINAPI Hold(void *self);

    FakeWmiWorld *m_world;
    HANDLE m_ready;
    HANDLE m_stop;
    HANDLE m_thread;
    bool m_registered = false;
};
