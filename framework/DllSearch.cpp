#include "DllSearch.h"

#include <windows.h>

namespace {
typedef BOOL(WINAPI *SetDefaultDllDirectoriesFunction)(DWORD);
} // namespace

// A DLL loaded by name is otherwise looked for beside the exe first, where
// anyone may have put one. Looked up rather than imported: a Windows 7
// without the update that added it must still start, and then the run goes
// on as before.
void RestrictDllSearch()
{
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (kernel == NULL)
        return;
    SetDefaultDllDirectoriesFunction setDirectories =
        reinterpret_cast<SetDefaultDllDirectoriesFunction>(
            reinterpret_cast<void *>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
    if (setDirectories != NULL)
        setDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}
