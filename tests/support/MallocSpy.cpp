#include "MallocSpy.h"

#include <objbase.h>

#include <map>
#include <set>

namespace {

class Spy : public IMallocSpy
{
public:
    STDMETHODIMP QueryInterface(REFIID riid, void **object) override
    {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMallocSpy)) {
            *object = static_cast<IMallocSpy *>(this);
            return S_OK;
        }
        *object = NULL;
        return E_NOINTERFACE;
    }
    // Never deleted: COM may call it until the process ends.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    // COM calls each Pre/Post pair under its own lock, one pair at a time.
    STDMETHODIMP_(SIZE_T) PreAlloc(SIZE_T bytes) override
    {
        m_pendingSize = bytes;
        return bytes;
    }
    STDMETHODIMP_(void *) PostAlloc(void *block) override
    {
        if (block != NULL)
            Allocated(block, m_pendingSize);
        return block;
    }
    STDMETHODIMP_(void *) PreFree(void *block, BOOL) override
    {
        Freed(block);
        return block;
    }
    STDMETHODIMP_(void) PostFree(BOOL) override {}
    STDMETHODIMP_(SIZE_T) PreRealloc(void *block, SIZE_T bytes, void **passed, BOOL) override
    {
        m_pendingBlock = block;
        m_pendingSize = bytes;
        *passed = block;
        return bytes;
    }
    STDMETHODIMP_(void *) PostRealloc(void *block, BOOL) override
    {
        if (block != NULL)
            Moved(m_pendingBlock, block, m_pendingSize);
        return block;
    }
    STDMETHODIMP_(void *) PreGetSize(void *block, BOOL) override { return block; }
    STDMETHODIMP_(SIZE_T) PostGetSize(SIZE_T bytes, BOOL) override { return bytes; }
    STDMETHODIMP_(void *) PreDidAlloc(void *block, BOOL) override { return block; }
    STDMETHODIMP_(int) PostDidAlloc(void *, BOOL, int actual) override { return actual; }
    STDMETHODIMP_(void) PreHeapMinimize() override {}
    STDMETHODIMP_(void) PostHeapMinimize() override {}

    void Watch(const void *text)
    {
        AcquireSRWLockExclusive(&m_lock);
        ++m_watchedCount;
        const char *address = static_cast<const char *>(text);
        auto it = m_live.upper_bound(address);
        // A string from anywhere else can never be seen freed, and shows.
        if (it != m_live.begin()) {
            --it;
            if (address < it->first + it->second)
                m_watched.insert(it->first);
        }
        ReleaseSRWLockExclusive(&m_lock);
    }

    void Reset()
    {
        AcquireSRWLockExclusive(&m_lock);
        m_watched.clear();
        m_watchedCount = 0;
        m_watchedFreed = 0;
        ReleaseSRWLockExclusive(&m_lock);
    }

    LONG WatchedCount()
    {
        AcquireSRWLockShared(&m_lock);
        LONG count = m_watchedCount;
        ReleaseSRWLockShared(&m_lock);
        return count;
    }

    LONG WatchedFreed()
    {
        AcquireSRWLockShared(&m_lock);
        LONG count = m_watchedFreed;
        ReleaseSRWLockShared(&m_lock);
        return count;
    }

private:
    void Allocated(void *block, SIZE_T bytes)
    {
        AcquireSRWLockExclusive(&m_lock);
        m_live[static_cast<const char *>(block)] = bytes;
        ReleaseSRWLockExclusive(&m_lock);
    }

    void Freed(void *block)
    {
        AcquireSRWLockExclusive(&m_lock);
        m_live.erase(static_cast<const char *>(block));
        if (m_watched.erase(static_cast<const char *>(block)) > 0)
            ++m_watchedFreed;
        ReleaseSRWLockExclusive(&m_lock);
    }

    // A string reallocated is still the same string: its watch moves along.
    void Moved(void *from, void *to, SIZE_T bytes)
    {
        AcquireSRWLockExclusive(&m_lock);
        bool watched = m_watched.erase(static_cast<const char *>(from)) > 0;
        m_live.erase(static_cast<const char *>(from));
        m_live[static_cast<const char *>(to)] = bytes;
        if (watched)
            m_watched.insert(static_cast<const char *>(to));
        ReleaseSRWLockExclusive(&m_lock);
    }

    SRWLOCK m_lock = SRWLOCK_INIT;
    SIZE_T m_pendingSize = 0;
    void *m_pendingBlock = NULL;
    std::map<const char *, SIZE_T> m_live;
    std::set<const char *> m_watched;
    LONG m_watchedCount = 0;
    LONG m_watchedFreed = 0;
};

Spy *g_spy = NULL;

} // namespace

namespace MallocSpy {

bool Start()
{
    if (GetEnvironmentVariableA("OANOCACHE", NULL, 0) == 0)
        return false;
    if (g_spy == NULL) {
        Spy *spy = new Spy;
        if (CoRegisterMallocSpy(spy) < 0)
            return false;
        // Wine's COM reads its list of spied blocks on every free and size
        // query once a spy is in, but makes the list only at the first spied
        // allocation: until then, freeing any older block, such as a test
        // parameter's string at exit, crashes. One block makes the list.
        void *first = CoTaskMemAlloc(1);
        if (first == NULL)
            return false;
        CoTaskMemFree(first);
        g_spy = spy;
    }
    return true;
}

void Watch(const void *text)
{
    if (g_spy != NULL)
        g_spy->Watch(text);
}

LONG Watched()
{
    return g_spy != NULL ? g_spy->WatchedCount() : 0;
}

LONG WatchedFreed()
{
    return g_spy != NULL ? g_spy->WatchedFreed() : 0;
}

void Reset()
{
    if (g_spy != NULL)
        g_spy->Reset();
}

} // namespace MallocSpy
