// Planted beside the exe under the name of a DLL the run loads by name.
// When loaded, it writes the path of the process it was loaded into to the
// file NIGHTJAR_PLANTED_MARKER names. It does nothing else: what the process
// wanted from the real DLL it does not get, which only matters when the
// restriction is missing anyway.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void *)
{
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    wchar_t marker[MAX_PATH];
    wchar_t host[MAX_PATH];
    DWORD length = GetEnvironmentVariableW(L"NIGHTJAR_PLANTED_MARKER", marker, MAX_PATH);
    DWORD hostLength = GetModuleFileNameW(NULL, host, MAX_PATH);
    if (length == 0 || length >= MAX_PATH || hostLength == 0 || hostLength >= MAX_PATH)
        return TRUE;
    HANDLE file =
        CreateFileW(marker, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written;
        WriteFile(file, host, hostLength * sizeof(wchar_t), &written, NULL);
        CloseHandle(file);
    }
    return TRUE;
}
