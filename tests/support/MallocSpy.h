#pragma once

#include <windows.h>

// Watches COM's task memory, where BSTRs live, to tell whether particular
// strings were freed. oleaut32 keeps freed strings in a cache unless
// OANOCACHE is set, and a cached string is never seen freed, so the tests'
// environment sets it.
namespace MallocSpy {

// Registers the spy once for the rest of the process (COM keeps a spy while
// any block it saw is out); false if OANOCACHE is unset or COM refused.
bool Start();
// Watches the block that holds this string, which COM must have handed out
// while the spy was registered.
void Watch(const void *text);
// Strings watched since the last Reset, and how many of them were freed.
LONG Watched();
LONG WatchedFreed();
void Reset();

} // namespace MallocSpy
