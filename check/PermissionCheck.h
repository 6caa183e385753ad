#pragma once

#include <windows.h>

#include "Report.h"

// Reads the permissions of one file or folder and reports whether any of
// the groups every user belongs to may change it.
class CPermissionCheck
{
public:
    explicit CPermissionCheck(const WCHAR *path);

    // Adds the line named check, e.g. "permissions-folder".
    void Check(const WCHAR *check, CReport *report);
    // The same line for an access list already read; NULL is none at all.
    void Judge(const WCHAR *check, ACL *dacl, CReport *report);

private:
    // Appends one grant that lets an untrusted group change the object.
    void NoteGrant(const WCHAR *group, ACCESS_MASK rights);

    const WCHAR *m_path;
    WCHAR m_grants[512];
    int m_grantCount;
};
