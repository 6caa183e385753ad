#pragma once

#include <windows.h>

#include "Report.h"

// What the package recorded: the install folder, Nightjar.exe in it and its
// version, and the version value when the package writes one.
class CInstallation
{
public:
    CInstallation();

    // Adds the lines "install-folder", "program" and "version-value".
    void Check(CReport *report);

    // The folder, ending in a backslash, once it was read and is usable.
    BOOL HasFolder() const;
    const WCHAR *Folder() const;
    // The program's full path (in the folder, whether it exists or not).
    const WCHAR *Program() const;
    BOOL HasProgram() const;

private:
    void CheckFolder(HKEY key, CReport *report);
    void CheckProgram(CReport *report);
    void CheckVersionValue(HKEY key, CReport *report);
    BOOL ReadProgramVersion(DWORD *error, const WCHAR **call);

    WCHAR m_folder[MAX_PATH];
    WCHAR m_program[MAX_PATH];
    WCHAR m_version[32];
    BOOL m_hasFolder;
    BOOL m_hasProgram;
};
