#pragma once

#include <windows.h>
#include <string.h>

// powercfg is run by its full path in the system directory, never by bare
// name: a bare name is looked for in the current folder and beside the exe
// first, where anyone may have put one, and both programs run elevated.
// Nightjar.exe asks in ANSI, the check in UTF-16; inline, so that each
// program carries only the form it uses.
//
// Like GetSystemDirectory: the full path's length, in characters; 0 when
// the system directory cannot be read (GetLastError says why); size when
// the path does not fit in size characters.

inline UINT PowercfgPath(char *path, UINT size)
{
    const char fileName[] = "\\powercfg.exe";
    const UINT nameSize = static_cast<UINT>(sizeof(fileName));
    UINT length = GetSystemDirectoryA(path, size);
    if (length == 0 || length + nameSize > size)
        return length == 0 ? 0 : size;
    memcpy(path + length, fileName, sizeof(fileName));
    return length + nameSize - 1;
}

inline UINT PowercfgPath(WCHAR *path, UINT size)
{
    const WCHAR fileName[] = L"\\powercfg.exe";
    const UINT nameSize = static_cast<UINT>(sizeof(fileName) / sizeof(fileName[0]));
    UINT length = GetSystemDirectoryW(path, size);
    if (length == 0 || length + nameSize > size)
        return length == 0 ? 0 : size;
    memcpy(path + length, fileName, sizeof(fileName));
    return length + nameSize - 1;
}
