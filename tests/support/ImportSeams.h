#pragma once

#include <windows.h>
#include <objbase.h>

#include <string>
#include <vector>

// Link-time seams: the test binary supplies its own import slots for a few
// system functions, so the production code keeps calling the real API while
// a test counts the calls or makes one fail. Each seam forwards to the real
// function unless told otherwise.
namespace ImportSeams {

// What a seam handed to the code under test and what came back, item by
// item, so that an address reused after its release counts again. Constant
// initialised and never destroyed: seams may run before and after main.
class Ledger
{
public:
    void Obtained(const void *item);
    // Counts item as given back if it was outstanding.
    void GivenBack(const void *item);
    LONG ObtainedCount();
    LONG GivenBackCount();
    void Reset();

private:
    enum { kCapacity = 64 };
    SRWLOCK m_lock = SRWLOCK_INIT;
    const void *m_outstanding[kCapacity] = {};
    LONG m_outstandingCount = 0;
    LONG m_obtained = 0;
    LONG m_givenBack = 0;
};

// Process handles ShellExecuteExA handed out; CloseHandle gives them back.
extern Ledger launchHandles;
// The parameters of each ShellExecuteExA call, started or not.
extern std::vector<std::string> launchParameters;
// Blocks HeapAlloc handed out; HeapFree gives them back.
extern Ledger heapBlocks;

extern LONG sleepCalls;
extern LONG coInitializeExCalls;
extern LONG coUninitializeCalls;
// The arguments of each CoInitializeSecurity call, as
// "descriptor=null authnServices=-1 serviceList=null reserved1=null ...".
extern std::vector<std::string> coInitializeSecurityCalls;

// 1-based number of the CoInitializeEx call to fail; 0 fails none.
extern LONG failCoInitializeExCall;
// When not S_OK, CoInitializeSecurity returns this without doing anything.
extern HRESULT coInitializeSecurityResult;
// When set, GetSystemDirectoryA reports this folder; "" makes it fail.
extern const char *systemDirectory;
// When TRUE, HeapAlloc called by the code under test returns NULL.
extern BOOL failHeapAlloc;

// What GetModuleHandleA finds for kernel32.dll: the real module, none, or a
// module without SetDefaultDllDirectories, as on a Windows 7 without the
// update that added it.
enum class Kernel32 { Real, Missing, WithoutDllDirectories };
extern Kernel32 kernel32;
extern LONG kernel32Lookups;

// One answer about the launched process: GetExitCodeProcess's result and
// code, and whether WaitForSingleObject(process, 0) finds it signalled.
struct ProcessState
{
    BOOL readable;
    DWORD exitCode;
    BOOL signalled;
};
// When not empty, each GetExitCodeProcess call takes the next answer (past
// the last one it fails) and the process's handle state follows it; the
// real process stays untouched.
extern std::vector<ProcessState> processStates;
extern LONG exitCodeReads;

void Reset();

} // namespace ImportSeams
