#include "PathCheck.h"

#include <stdio.h>

#include "AccessRules.h"
#include "AccountText.h"
#include "SecurityRead.h"

namespace {

enum { kPathLength = 1024 };

BOOL IsMissing(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// "X:\" and names between single backslashes, none of them "." or "..":
// the chain is walked by the text, so the text must be the path.
BOOL IsPlainFullPath(const WCHAR *path)
{
    WCHAR drive = path[0] & ~0x20;
    if (drive < L'A' || drive > L'Z' || path[1] != L':' || path[2] != L'\\')
        return FALSE;
    const WCHAR *name = path + 3;
    for (const WCHAR *at = name;; ++at) {
        if (*at == L'/' || *at == L'\0' || *at == L'\\') {
            int length = static_cast<int>(at - name);
            if ((length == 0 && *at != L'\0') || (length == 1 && name[0] == L'.')
                || (length == 2 && name[0] == L'.' && name[1] == L'.') || *at == L'/')
                return FALSE;
            if (*at == L'\0')
                return TRUE;
            name = at + 1;
        }
    }
}

} // namespace

CPathCheck::CPathCheck(PSID extraTrusted, const OwnWords &own, CSecuritySource *source)
    : m_judge(extraTrusted),
      m_own(own),
      m_source(source),
      m_named(),
      m_namedCount(0)
{
}

AccessVerdict CPathCheck::NameAll(PSECURITY_DESCRIPTOR parent, PSECURITY_DESCRIPTOR child,
                                  BOOL link, const WCHAR *parentPath, const WCHAR *childPath,
                                  WCHAR *text)
{
    AccessHolder holder = {};
    AccessVerdict found = ACCESS_SAFE;
    while (m_namedCount < kMostNamed) {
        AccessVerdict verdict =
            link ? m_judge.JudgeLink(parent, child, &holder, holder.next)
                 : m_judge.Judge(parent, AccessRules::kChangeRights, &holder, holder.next);
        if (verdict == ACCESS_SAFE)
            break;
        BOOL named = FALSE;
        for (int i = 0; verdict == ACCESS_CHANGEABLE && i < m_namedCount; ++i)
            named = named || EqualSid(m_named[i], holder.sid);
        if (named)
            continue;
        WCHAR words[PATH_CHECK_TEXT_LENGTH];
        Describe(parentPath, childPath, verdict, holder, words);
        int used = lstrlenW(text);
        _snwprintf(text + used, PATH_CHECK_TEXT_LENGTH - 1 - used, L"%ls%ls",
                   used > 0 ? L"; " : L"", words);
        text[PATH_CHECK_TEXT_LENGTH - 1] = L'\0';
        if (verdict == ACCESS_UNJUDGED)
            return verdict;
        CopySid(SECURITY_MAX_SID_SIZE, m_named[m_namedCount++], holder.sid);
        found = ACCESS_CHANGEABLE;
    }
    return found;
}

void CPathCheck::Unreadable(const WCHAR *path, DWORD error, WCHAR *text) const
{
    WCHAR reason[ERROR_TEXT_LENGTH];
    DescribeWin32Error(error, m_own, reason);
    _snwprintf(text, PATH_CHECK_TEXT_LENGTH - 1,
               L"the permissions of %ls cannot be read (%ls), so who may change it is unknown",
               path, reason);
    text[PATH_CHECK_TEXT_LENGTH - 1] = L'\0';
}

void CPathCheck::Describe(const WCHAR *parent, const WCHAR *child, AccessVerdict verdict,
                          const AccessHolder &holder, WCHAR *text)
{
    WCHAR account[ACCOUNT_TEXT_LENGTH];
    DescribeAccount(holder.sid, account);
    const WCHAR *judged = child != NULL && !holder.onParent ? child : parent;
    int room = PATH_CHECK_TEXT_LENGTH - 1;
    if (verdict == ACCESS_SAFE && child == NULL) {
        _snwprintf(text, room,
                   L"%ls: only SYSTEM, Administrators and TrustedInstaller may change it", parent);
    } else if (verdict == ACCESS_SAFE) {
        _snwprintf(text, room,
                   L"%ls: only SYSTEM, Administrators and TrustedInstaller may delete, rename or "
                   L"replace it or a folder above it",
                   child);
    } else if (verdict == ACCESS_UNJUDGED) {
        _snwprintf(text, room,
                   L"%ls: access entry %lu is of type %u, which cannot be judged, so who may "
                   L"change it is unknown",
                   judged, holder.aceIndex, holder.aceType);
    } else if (holder.owns) {
        _snwprintf(text, room, L"%ls is owned by %ls, who may rewrite its permissions", judged,
                   account);
    } else if (child == NULL) {
        _snwprintf(text, room, L"%ls: %ls may change it (rights 0x%08lX)", judged, account,
                   static_cast<unsigned long>(holder.rights));
    } else if (!holder.onParent) {
        _snwprintf(text, room, L"%ls: %ls may delete or rename it (rights 0x%08lX)", judged,
                   account, static_cast<unsigned long>(holder.rights));
    } else if (holder.rights & AccessRules::kRemoveChildRights) {
        _snwprintf(text, room, L"%ls: %ls may delete or rename %ls inside it (rights 0x%08lX)",
                   judged, account, child, static_cast<unsigned long>(holder.rights));
    } else {
        _snwprintf(text, room,
                   L"%ls: %ls may create folders in it, and could make %ls before the install "
                   L"does (rights 0x%08lX)",
                   judged, account, child, static_cast<unsigned long>(holder.rights));
    }
    text[PATH_CHECK_TEXT_LENGTH - 1] = L'\0';
}

AccessVerdict CPathCheck::Object(const WCHAR *path, WCHAR *text)
{
    CSecurityRead read(m_source);
    if (!read.Read(path)) {
        Unreadable(path, read.Error(), text);
        return ACCESS_UNJUDGED;
    }
    m_namedCount = 0;
    text[0] = L'\0';
    AccessVerdict verdict = NameAll(read.Descriptor(), NULL, FALSE, path, NULL, text);
    if (verdict == ACCESS_SAFE) {
        AccessHolder none = {};
        Describe(path, NULL, ACCESS_SAFE, none, text);
    }
    return verdict;
}

AccessVerdict CPathCheck::Chain(const WCHAR *folder, BOOL missingAllowed, WCHAR *text)
{
    WCHAR path[kPathLength];
    int length = lstrlenW(folder);
    while (length > 3 && folder[length - 1] == L'\\')
        --length;
    if (length >= kPathLength || length < 3) {
        _snwprintf(text, PATH_CHECK_TEXT_LENGTH - 1, L"%ls is not a full path on a drive", folder);
        text[PATH_CHECK_TEXT_LENGTH - 1] = L'\0';
        return ACCESS_UNJUDGED;
    }
    lstrcpynW(path, folder, length + 1);
    if (!IsPlainFullPath(path)) {
        _snwprintf(text, PATH_CHECK_TEXT_LENGTH - 1,
                   L"%ls is not a plain full path on a drive (X:\\folder\\...)", path);
        text[PATH_CHECK_TEXT_LENGTH - 1] = L'\0';
        return ACCESS_UNJUDGED;
    }
    // A root has no link to judge, and the package would lock its
    // permissions as its own folder's: nothing here could pass it.
    if (length == 3) {
        _snwprintf(text, PATH_CHECK_TEXT_LENGTH - 1,
                   L"%ls is a drive's root, not a folder of Nightjar's own", path);
        text[PATH_CHECK_TEXT_LENGTH - 1] = L'\0';
        return ACCESS_UNJUDGED;
    }
    WCHAR parent[kPathLength];
    WCHAR child[kPathLength];
    lstrcpynW(parent, path, 4); // the drive's root
    m_namedCount = 0;
    text[0] = L'\0';
    AccessVerdict verdict = ACCESS_SAFE;
    // From the root down, each folder as the parent of the next.
    for (int end = 3; end < length;) {
        int next = end + 1;
        while (next < length && path[next] != L'\\')
            ++next;
        lstrcpynW(child, path, next + 1);
        CSecurityRead parentRead(m_source);
        CSecurityRead childRead(m_source);
        if (!parentRead.Read(parent)) {
            Unreadable(parent, parentRead.Error(), text);
            return ACCESS_UNJUDGED;
        }
        BOOL last = next >= length;
        if (!childRead.Read(child) && !(last && missingAllowed && IsMissing(childRead.Error()))) {
            if (IsMissing(childRead.Error())) {
                // Folders made by the install would take what their parent
                // hands down, which no one has judged: refused instead.
                _snwprintf(text, PATH_CHECK_TEXT_LENGTH - 1,
                           L"%ls does not exist: make the folders above the install folder first, "
                           L"so that only administrators may change them",
                           child);
                text[PATH_CHECK_TEXT_LENGTH - 1] = L'\0';
            } else {
                Unreadable(child, childRead.Error(), text);
            }
            return ACCESS_UNJUDGED;
        }
        AccessVerdict found =
            NameAll(parentRead.Descriptor(), childRead.Descriptor(), TRUE, parent, child, text);
        if (found != ACCESS_SAFE)
            verdict = found;
        if (verdict == ACCESS_UNJUDGED)
            return verdict;
        lstrcpynW(parent, child, kPathLength);
        end = next;
    }
    if (verdict != ACCESS_SAFE)
        return verdict;
    AccessHolder none = {};
    Describe(parent, path, ACCESS_SAFE, none, text);
    return ACCESS_SAFE;
}
