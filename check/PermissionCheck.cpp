#include "PermissionCheck.h"

#include <aclapi.h>
#include <stdio.h>

#include "CheckNames.h"
#include "ErrorText.h"

CPermissionCheck::CPermissionCheck(const WCHAR *path)
    : m_path(path),
      m_grants(),
      m_grantCount(0)
{
}

void CPermissionCheck::NoteGrant(const WCHAR *group, ACCESS_MASK rights)
{
    int used = lstrlenW(m_grants);
    const int room = sizeof(m_grants) / sizeof(m_grants[0]);
    _snwprintf(m_grants + used, room - 1 - used, L"%ls%ls may change it (rights 0x%08lX)",
               m_grantCount > 0 ? L"; " : L"", group, static_cast<unsigned long>(rights));
    m_grants[room - 1] = L'\0';
    ++m_grantCount;
}

void CPermissionCheck::Check(const WCHAR *check, CReport *report)
{
    PACL dacl = NULL;
    PSECURITY_DESCRIPTOR descriptor = NULL;
    DWORD error = GetNamedSecurityInfoW(m_path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, NULL,
                                        NULL, &dacl, NULL, &descriptor);
    if (error != ERROR_SUCCESS) {
        WCHAR text[ERROR_TEXT_LENGTH];
        DescribeWin32Error(error, text);
        report->Add(check, CHECK_FAIL, L"GetNamedSecurityInfoW %ls: %ls", m_path, text);
        return;
    }
    Judge(check, dacl, report);
    LocalFree(descriptor);
}

void CPermissionCheck::Judge(const WCHAR *check, ACL *dacl, CReport *report)
{
    if (dacl == NULL) {
        report->Add(check, CHECK_FAIL, L"%ls has no access list: everyone may change it", m_path);
        return;
    }
    BOOL readAll = TRUE;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER *header = NULL;
        if (!GetAce(dacl, i, reinterpret_cast<void **>(&header))) {
            WCHAR text[ERROR_TEXT_LENGTH];
            DescribeWin32Error(GetLastError(), text);
            report->Add(check, CHECK_FAIL, L"GetAce %lu of %ls: %ls", i, m_path, text);
            readAll = FALSE;
            break;
        }
        // Only grants matter here, and only those that apply to this object
        // itself rather than to what is created inside it.
        if ((header->AceType != ACCESS_ALLOWED_ACE_TYPE
             && header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE)
            || (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        ACCESS_ALLOWED_ACE *ace = reinterpret_cast<ACCESS_ALLOWED_ACE *>(header);
        ACCESS_MASK rights = ace->Mask & CheckNames::kChangeRights;
        if (rights == 0)
            continue;
        PSID sid = &ace->SidStart;
        for (const CheckNames::UntrustedGroup &group : CheckNames::kUntrustedGroups) {
            if (IsValidSid(sid) && IsWellKnownSid(sid, group.sid))
                NoteGrant(group.name, ace->Mask);
        }
    }
    if (!readAll)
        return;
    if (m_grantCount > 0) {
        report->Add(check, CHECK_FAIL, L"%ls: %ls", m_path, m_grants);
        return;
    }
    report->Add(check, CHECK_PASS,
                L"%ls: no write, modify or full control for Users, Authenticated Users, Everyone "
                L"or Interactive",
                m_path);
}
