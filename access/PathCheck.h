#pragma once

#include <windows.h>

#include "AccessJudge.h"
#include "ResultText.h"
#include "SecurityRead.h"

enum { PATH_CHECK_TEXT_LENGTH = 1024 };

// Reads a path's security and puts the judgement in words that name the
// object or folder and the account: the one answer to "who can change what
// SYSTEM runs", for NightjarCheck.exe and for the package.
class CPathCheck
{
public:
    // extraTrusted: one more account to trust, or NULL. own: the calling
    // program's words for the errors of a path that cannot be read. source:
    // where the security is read, NULL for the file system.
    CPathCheck(PSID extraTrusted, const OwnWords &own, CSecuritySource *source = NULL);

    // Who may change the file or folder itself.
    AccessVerdict Object(const WCHAR *path, WCHAR *text);
    // Who may delete, rename or replace folder or any folder above it, up
    // to the drive's root. folder itself may be missing when missingAllowed
    // (an install yet to make it); a folder above it may not.
    AccessVerdict Chain(const WCHAR *folder, BOOL missingAllowed, WCHAR *text);

    // The words for an object judged, or for a link from parent to child
    // (child NULL: an object alone).
    static void Describe(const WCHAR *parent, const WCHAR *child, AccessVerdict verdict,
                         const AccessHolder &holder, WCHAR *text);

private:
    enum { kMostNamed = 4 };

    void Unreadable(const WCHAR *path, DWORD error, WCHAR *text) const;
    // Adds to text every account, not named before, that may change the
    // object (link FALSE: parent alone) or break the link from parent to
    // child (child NULL: not there yet), as CAccessJudge finds them;
    // ACCESS_UNJUDGED stops at an entry it cannot judge.
    AccessVerdict NameAll(PSECURITY_DESCRIPTOR parent, PSECURITY_DESCRIPTOR child, BOOL link,
                          const WCHAR *parentPath, const WCHAR *childPath, WCHAR *text);

    CAccessJudge m_judge;
    OwnWords m_own;
    CSecuritySource *m_source;
    // Each account once per line, however many entries it holds.
    BYTE m_named[kMostNamed][SECURITY_MAX_SID_SIZE];
    int m_namedCount;
};
