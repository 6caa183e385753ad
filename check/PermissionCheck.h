#pragma once

#include <windows.h>

#include "Report.h"

// The check's permission lines for one path, judged by the access library
// that the package's own check of a chosen folder also uses.
class CPermissionCheck
{
public:
    explicit CPermissionCheck(const WCHAR *path);

    // Who may change the file or folder itself, e.g. "permissions-folder".
    void Check(const WCHAR *check, CReport *report);
    // Who may delete, rename or replace the folder or one above it.
    void CheckChain(const WCHAR *check, CReport *report);

private:
    const WCHAR *m_path;
};
