#pragma once

#include <windows.h>

#include "Report.h"

// Reads the permissions of one file or folder and reports whether any of
// the groups every user belongs to may change it.
class CPermissionCheck
{
public:
    // check names the line, e.g. "permissions-folder".
    CPermissionCheck(const WCHAR *check, const WCHAR *path);

    void Check(CReport *report);

private:
    // Appends one grant that lets an untrusted group change the object.
    void NoteGrant(const WCHAR *group, ACCESS_MASK rights);

    const WCHAR *m_check;
    const WCHAR *m_path;
    WCHAR m_grants[512];
    int m_grantCount;
};
