#pragma once

#include <windows.h>

#include <string>

#include "FakeWmiWorld.h"

// Reference counting shared by the fakes; the world counts them alive so a
// test can tell whether everything handed out was released.
class FakeComObject
{
protected:
    explicit FakeComObject(FakeWmiWorld *world)
        : m_world(world)
    {
        ++m_world->liveObjects;
    }
    virtual ~FakeComObject() { --m_world->liveObjects; }

    ULONG AddRefObject() { return InterlockedIncrement(&m_refs); }
    // The release that drops the last reference is the one the caller owes:
    // it is recorded as "Release <name>", with the caller's apartment, unless
    // name is empty.
    ULONG ReleaseObject(const std::string &name)
    {
        ULONG refs = InterlockedDecrement(&m_refs);
        if (refs == 0) {
            if (!name.empty())
                m_world->Record("Release " + name);
            delete this;
        }
        return refs;
    }

    FakeWmiWorld *m_world;

private:
    LONG m_refs = 1;
};

#define FAKE_NOT_IMPLEMENTED                                                                       \
    {                                                                                              \
        return WBEM_E_NOT_SUPPORTED;                                                               \
    }
