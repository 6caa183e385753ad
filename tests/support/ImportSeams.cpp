/*
 * Stands in for a set of imported system functions: the pointer slots at the end route the
 * binary's calls to the Seam functions, which record the call or return a prepared answer, and
 * otherwise reach the real function through Real. Tests set up and read the shared variables in
 * ImportSeams, and Reset puts them back to their starting values. The two ledgers pair what one
 * seam hands out with what another takes back. The exit code and wait seams work together: each
 * prepared exit code read selects the process state that later waits report.
 */
#include "ImportSeams.h"

#include <shellapi.h>
#include <stdio.h>
#include <string.h>

#include "FakeWmiWorld.h"

namespace ImportSeams {

void Ledger::Obtained(const void *item)
{
    // The lock is needed because handles and heap blocks may pass through from different threads.
    AcquireSRWLockExclusive(&m_lock);
    ++m_obtained;
    // Past the capacity an item cannot come back, which shows as a leak.
    if (m_outstandingCount < kCapacity)
        m_outstanding[m_outstandingCount++] = item;
    ReleaseSRWLockExclusive(&m_lock);
}

// Items that were never recorded are ignored, so the seams can pass in whatever the program closes
// or frees.
void Ledger::GivenBack(const void *item)
{
    AcquireSRWLockExclusive(&m_lock);
    for (LONG i = 0; i < m_outstandingCount; ++i) {
        if (m_outstanding[i] == item) {
            // The last entry fills the gap, as order does not matter: giving back A from A, B, C
            // leaves C, B. Stopping after one match keeps one return per recorded item.
            m_outstanding[i] = m_outstanding[--m_outstandingCount];
            ++m_givenBack;
            break;
        }
    }
    ReleaseSRWLockExclusive(&m_lock);
}

LONG Ledger::ObtainedCount()
{
    AcquireSRWLockShared(&m_lock);
    LONG count = m_obtained;
    ReleaseSRWLockShared(&m_lock);
    return count;
}

// This and ObtainedCount lock separately, so compare the two only when no other thread is adding
// or returning items.
LONG Ledger::GivenBackCount()
{
    AcquireSRWLockShared(&m_lock);
    LONG count = m_givenBack;
    ReleaseSRWLockShared(&m_lock);
    return count;
}

// Items still out are forgotten too, so a late return from an earlier test does not raise the new
// count.
void Ledger::Reset()
{
    AcquireSRWLockExclusive(&m_lock);
    m_outstandingCount = 0;
    m_obtained = 0;
    m_givenBack = 0;
    ReleaseSRWLockExclusive(&m_lock);
}

Ledger launchHandles;
Ledger heapBlocks;
std::vector<std::string> launchParameters;
LONG sleepCalls = 0;
LONG coInitializeExCalls = 0;
LONG coUninitializeCalls = 0;
std::vector<std::string> coInitializeSecurityCalls;
LONG failCoInitializeExCall = 0;
HRESULT coInitializeSecurityResult = S_OK;
const char *systemDirectory = NULL;
BOOL failHeapAlloc = FALSE;
Kernel32 kernel32 = Kernel32::Real;
LONG kernel32Lookups = 0;
std::vector<ProcessState> processStates;
LONG exitCodeReads = 0;
HANDLE launchedProcess = NULL;

// Keep the values here equal to the initial ones above, and add each new variable, or one test's
// settings leak into the next. Only the ledgers lock themselves, so call this when no code under
// test is running.
void Reset()
{
    launchHandles.Reset();
    heapBlocks.Reset();
    launchParameters.clear();
    sleepCalls = 0;
    coInitializeExCalls = 0;
    coUninitializeCalls = 0;
    coInitializeSecurityCalls.clear();
    failCoInitializeExCall = 0;
    coInitializeSecurityResult = S_OK;
    systemDirectory = NULL;
    failHeapAlloc = FALSE;
    kernel32 = Kernel32::Real;
    kernel32Lookups = 0;
    processStates.clear();
    exitCodeReads = 0;
    launchedProcess = NULL;
}

} // namespace ImportSeams

namespace {

// Through the wide GetModuleHandle, which has no seam of its own.
template <typename Function>
Function Real(const wchar_t *module, const char *name)
{
    // GetProcAddress finds the function in the module itself, not through the replaced slots, so a
    // seam does not end up calling itself. The module must already be loaded.
    return reinterpret_cast<Function>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(module), name)));
}

VOID WINAPI SeamSleep(DWORD milliseconds)
{
    InterlockedIncrement(&ImportSeams::sleepCalls);
    static auto real = Real<VOID(WINAPI *)(DWORD)>(L"kernel32.dll", "Sleep");
    // The delay still takes place in full; the seam only counts it.
    real(milliseconds);
}

HRESULT WINAPI SeamCoInitializeEx(LPVOID reserved, DWORD flags)
{
    // The first call gets number 1, so a setting of 0 never matches. With 2, the first call goes
    // through, the second fails and the third goes through again.
    LONG call = InterlockedIncrement(&ImportSeams::coInitializeExCalls);
    if (call == ImportSeams::failCoInitializeExCall)
        return RPC_E_CHANGED_MODE;
    static auto real = Real<HRESULT(WINAPI *)(LPVOID, DWORD)>(L"ole32.dll", "CoInitializeEx");
    return real(reserved, flags);
}

void WINAPI SeamCoUninitialize()
{
    InterlockedIncrement(&ImportSeams::coUninitializeCalls);
    static auto real = Real<void(WINAPI *)()>(L"ole32.dll", "CoUninitialize");
    real();
}

HRESULT WINAPI SeamCoInitializeSecurity(PSECURITY_DESCRIPTOR descriptor, LONG authServices,
                                        SOLE_AUTHENTICATION_SERVICE *services, void *reserved1,
                                        DWORD authnLevel, DWORD impLevel, void *authList,
                                        DWORD capabilities, void *reserved3)
{
    char text[256];
    snprintf(
        text, sizeof(text),
        "descriptor=%s authnServices=%ld serviceList=%s reserved1=%s level=%lu impersonation=%lu "
        "authList=%s capabilities=0x%lx reserved3=%s",
        DescribePresence(descriptor).c_str(), static_cast<long>(authServices),
        DescribePresence(services).c_str(), DescribePresence(reserved1).c_str(),
        static_cast<unsigned long>(authnLevel), static_cast<unsigned long>(impLevel),
        DescribePresence(authList).c_str(), static_cast<unsigned long>(capabilities),
        DescribePresence(reserved3).c_str());
    // Recorded before the result is chosen, so calls made to fail are listed as well.
    ImportSeams::coInitializeSecurityCalls.push_back(text);
    if (ImportSeams::coInitializeSecurityResult != S_OK)
        return ImportSeams::coInitializeSecurityResult;
    static auto real =
        Real<HRESULT(WINAPI *)(PSECURITY_DESCRIPTOR, LONG, SOLE_AUTHENTICATION_SERVICE *, void *,
                               DWORD, DWORD, void *, DWORD, void *)>(L"ole32.dll",
                                                                     "CoInitializeSecurity");
    return real(descriptor, authServices, services, reserved1, authnLevel, impLevel, authList,
                capabilities, reserved3);
}

UINT WINAPI SeamGetSystemDirectoryA(LPSTR buffer, UINT size)
{
    const char *folder = ImportSeams::systemDirectory;
    if (folder == NULL) {
        static auto real =
            Real<UINT(WINAPI *)(LPSTR, UINT)>(L"kernel32.dll", "GetSystemDirectoryA");
        return real(buffer, size);
    }
    // Follows the real function's contract. For a folder of 7 characters, a buffer of 8 receives
    // the text with its terminator and 7 is returned; a buffer of 7 stays unwritten and 8, the
    // size needed, is returned.
    UINT length = static_cast<UINT>(strlen(folder));
    if (length == 0)
        return 0;
    if (length + 1 > size)
        return length + 1;
    memcpy(buffer, folder, length + 1);
    return length;
}

LPVOID WINAPI SeamHeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes)
{
    if (ImportSeams::failHeapAlloc)
        return NULL;
    static auto real = Real<LPVOID(WINAPI *)(HANDLE, DWORD, SIZE_T)>(L"kernel32.dll", "HeapAlloc");
    LPVOID block = real(heap, flags, bytes);
    // A failed allocation has nothing to free, so it must not count as obtained.
    if (block != NULL)
        ImportSeams::heapBlocks.Obtained(block);
    return block;
}

BOOL WINAPI SeamHeapFree(HANDLE heap, DWORD flags, LPVOID block)
{
    // Taken off the ledger while the address still belongs to this block; after the real call
    // another thread may be given the same address.
    ImportSeams::heapBlocks.GivenBack(block);
    static auto real = Real<BOOL(WINAPI *)(HANDLE, DWORD, LPVOID)>(L"kernel32.dll", "HeapFree");
    return real(heap, flags, block);
}

BOOL WINAPI SeamShellExecuteExA(SHELLEXECUTEINFOA *info)
{
    // The seam takes the test binary's only import from shell32: load it.
    static auto real = reinterpret_cast<BOOL(WINAPI *)(SHELLEXECUTEINFOA *)>(
        reinterpret_cast<void *>(GetProcAddress(LoadLibraryA("shell32.dll"), "ShellExecuteExA")));
    // Stored before the launch, so a failed start is listed too. Absent parameters are stored as
    // an empty string.
    ImportSeams::launchParameters.push_back(info->lpParameters != NULL ? info->lpParameters : "");
    BOOL launched = real(info);
    // The handle is present only when the caller asked to keep it, and only then is there
    // something to close.
    if (info->hProcess != NULL)
        ImportSeams::launchHandles.Obtained(info->hProcess);
    // SeamWaitForSingleObject recognises the process by this value, and a later launch replaces
    // it.
    ImportSeams::launchedProcess = info->hProcess;
    return launched;
}

BOOL WINAPI SeamGetExitCodeProcess(HANDLE process, LPDWORD exitCode)
{
    if (ImportSeams::processStates.empty()) {
        static auto real =
            Real<BOOL(WINAPI *)(HANDLE, LPDWORD)>(L"kernel32.dll", "GetExitCodeProcess");
        return real(process, exitCode);
    }
    // Reads are numbered from 1, so read 1 uses entry 0. With two entries, the third read fails.
    // Reads are counted only while prepared answers exist.
    LONG read = InterlockedIncrement(&ImportSeams::exitCodeReads);
    if (static_cast<size_t>(read) > ImportSeams::processStates.size()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const ImportSeams::ProcessState &state = ImportSeams::processStates[read - 1];
    // An unreadable entry still uses up its turn, and the caller's exit code is left untouched.
    if (!state.readable) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    *exitCode = state.exitCode;
    return TRUE;
}

// The runtimes wait too, on their own handles, from any thread: those pass.
DWORD WINAPI SeamWaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    // Copied once so that the range check and the index use the same number. After the second
    // read, a zero-timeout wait on the launched process answers from entry 1; before the first
    // read or past the last entry, the real wait runs.
    LONG read = ImportSeams::exitCodeReads;
    if (!ImportSeams::processStates.empty() && handle == ImportSeams::launchedProcess
        && milliseconds == 0 && read >= 1
        && static_cast<size_t>(read) <= ImportSeams::processStates.size())
        return ImportSeams::processStates[read - 1].signalled ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    return Real<DWORD(WINAPI *)(HANDLE, DWORD)>(L"kernel32.dll",
                                                "WaitForSingleObject")(handle, milliseconds);
}

// No lazily made static: the runtimes call this from start-up on.
HMODULE WINAPI SeamGetModuleHandleA(LPCSTR name)
{
    // A null name asks for the program itself and must not reach the comparison. Case is ignored,
    // but the name has to include the extension to match.
    if (name != NULL && lstrcmpiA(name, "kernel32.dll") == 0) {
        // Counted before the mode is checked, so lookups that find the real module count as well.
        InterlockedIncrement(&ImportSeams::kernel32Lookups);
        if (ImportSeams::kernel32 == ImportSeams::Kernel32::Missing) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return NULL;
        }
        // The test program exports nothing of kernel32's.
        if (ImportSeams::kernel32 == ImportSeams::Kernel32::WithoutDllDirectories)
            return GetModuleHandleW(NULL);
    }
    return Real<HMODULE(WINAPI *)(LPCSTR)>(L"kernel32.dll", "GetModuleHandleA")(name);
}

// Every handle the test binary closes passes here, runtimes' included, from
// any thread and as early as start-up: no lazily made static on the way.
BOOL WINAPI SeamCloseHandle(HANDLE handle)
{
    // Removed before the real close, since Windows may reuse the handle value as soon as it is
    // closed.
    ImportSeams::launchHandles.GivenBack(handle);
    return Real<BOOL(WINAPI *)(HANDLE)>(L"kernel32.dll", "CloseHandle")(handle);
}

} // namespace

// The slots the compiler calls through for functions declared dllimport.
extern "C" {
// A new seam needs its slot here, with the exact function name after the prefix, or calls keep
// going to the real import. Functions looked up with GetProcAddress do not pass through these
// slots.
void *__imp_Sleep = reinterpret_cast<void *>(&SeamSleep);
void *__imp_CoInitializeEx = reinterpret_cast<void *>(&SeamCoInitializeEx);
void *__imp_CoUninitialize = reinterpret_cast<void *>(&SeamCoUninitialize);
void *__imp_CoInitializeSecurity = reinterpret_cast<void *>(&SeamCoInitializeSecurity);
void *__imp_GetSystemDirectoryA = reinterpret_cast<void *>(&SeamGetSystemDirectoryA);
void *__imp_HeapAlloc = reinterpret_cast<void *>(&SeamHeapAlloc);
void *__imp_HeapFree = reinterpret_cast<void *>(&SeamHeapFree);
void *__imp_ShellExecuteExA = reinterpret_cast<void *>(&SeamShellExecuteExA);
void *__imp_CloseHandle = reinterpret_cast<void *>(&SeamCloseHandle);
void *__imp_GetExitCodeProcess = reinterpret_cast<void *>(&SeamGetExitCodeProcess);
void *__imp_WaitForSingleObject = reinterpret_cast<void *>(&SeamWaitForSingleObject);
void *__imp_GetModuleHandleA = reinterpret_cast<void *>(&SeamGetModuleHandleA);
}
