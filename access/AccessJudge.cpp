#include "AccessJudge.h"

#include "AccessRules.h"

namespace {

SID g_everyone = {SID_REVISION, 1, SECURITY_WORLD_SID_AUTHORITY, {SECURITY_WORLD_RID}};

// The SID an allowing entry names, or NULL when the entry is malformed.
// Object entries keep it after their optional GUIDs
// (https://learn.microsoft.com/en-us/windows/win32/api/winnt/ns-winnt-access_allowed_object_ace).
PSID GrantedSid(ACE_HEADER *header)
{
    DWORD offset = FIELD_OFFSET(ACCESS_ALLOWED_ACE, SidStart);
    if (header->AceType == ACCESS_ALLOWED_OBJECT_ACE_TYPE
        || header->AceType == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE) {
        if (header->AceSize < FIELD_OFFSET(ACCESS_ALLOWED_OBJECT_ACE, ObjectType))
            return NULL;
        DWORD flags = reinterpret_cast<ACCESS_ALLOWED_OBJECT_ACE *>(header)->Flags;
        offset = FIELD_OFFSET(ACCESS_ALLOWED_OBJECT_ACE, ObjectType);
        if (flags & ACE_OBJECT_TYPE_PRESENT)
            offset += sizeof(GUID);
        if (flags & ACE_INHERITED_OBJECT_TYPE_PRESENT)
            offset += sizeof(GUID);
    }
    if (offset + 8 > header->AceSize)
        return NULL;
    PSID sid = reinterpret_cast<BYTE *>(header) + offset;
    if (!IsValidSid(sid) || GetLengthSid(sid) > header->AceSize - offset)
        return NULL;
    return sid;
}

BOOL IsGrant(BYTE type)
{
    return type == ACCESS_ALLOWED_ACE_TYPE || type == ACCESS_ALLOWED_CALLBACK_ACE_TYPE
           || type == ACCESS_ALLOWED_OBJECT_ACE_TYPE
           || type == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE;
}

// Denials only narrow what grants give, and audit, label, attribute and
// policy entries grant nothing. A denial is not weighed against a grant:
// a grant alone is judged, so an order Windows would honour never hides one.
BOOL GrantsNothing(BYTE type)
{
    return type == ACCESS_DENIED_ACE_TYPE || type == ACCESS_DENIED_OBJECT_ACE_TYPE
           || type == ACCESS_DENIED_CALLBACK_ACE_TYPE
           || type == ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE
           || (type >= SYSTEM_AUDIT_ACE_TYPE && type <= SYSTEM_ALARM_ACE_TYPE)
           || (type >= SYSTEM_AUDIT_OBJECT_ACE_TYPE && type <= SYSTEM_ALARM_OBJECT_ACE_TYPE)
           || (type >= SYSTEM_AUDIT_CALLBACK_ACE_TYPE
               && type <= AccessRules::kLastAceTypeGrantingNothing);
}

} // namespace

CAccessJudge::CAccessJudge(PSID extraTrusted)
    : m_extraTrusted(extraTrusted)
{
}

BOOL CAccessJudge::IsTrusted(PSID sid) const
{
    if (sid == NULL || !IsValidSid(sid))
        return FALSE;
    for (WELL_KNOWN_SID_TYPE group : AccessRules::kTrustedGroups) {
        if (IsWellKnownSid(sid, group))
            return TRUE;
    }
    if (m_extraTrusted != NULL && EqualSid(sid, m_extraTrusted))
        return TRUE;
    BYTE buffer[SECURITY_MAX_SID_SIZE];
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    const DWORD count = 1 + sizeof(AccessRules::kTrustedInstallerRids) / sizeof(DWORD);
    if (!InitializeSid(buffer, &nt, count))
        return FALSE;
    *GetSidSubAuthority(buffer, 0) = AccessRules::kServiceRid;
    for (DWORD i = 1; i < count; ++i)
        *GetSidSubAuthority(buffer, i) = AccessRules::kTrustedInstallerRids[i - 1];
    return EqualSid(sid, buffer);
}

AccessVerdict CAccessJudge::JudgeList(PACL dacl, ACCESS_MASK rights, AccessHolder *holder,
                                      DWORD from) const
{
    for (DWORD i = from; i < dacl->AceCount; ++i) {
        ACE_HEADER *header = NULL;
        holder->aceIndex = i;
        holder->next = i + 2; // 0 is the owner, 1 + i entry i
        if (!GetAce(dacl, i, reinterpret_cast<void **>(&header)))
            return ACCESS_UNJUDGED;
        holder->aceType = header->AceType;
        if (GrantsNothing(header->AceType))
            continue;
        if (!IsGrant(header->AceType))
            return ACCESS_UNJUDGED;
        // What is handed down to objects made inside, not this one's own.
        // A CREATOR OWNER grant that is not inherit-only is judged as any.
        if (header->AceFlags & INHERIT_ONLY_ACE)
            continue;
        PSID sid = GrantedSid(header);
        if (sid == NULL)
            return ACCESS_UNJUDGED;
        // Every allowing type keeps its mask right after the header.
        ACCESS_MASK mask = reinterpret_cast<ACCESS_ALLOWED_ACE *>(header)->Mask;
        if ((mask & rights) != 0 && !IsTrusted(sid)) {
            holder->sid = sid;
            holder->rights = mask;
            return ACCESS_CHANGEABLE;
        }
    }
    return ACCESS_SAFE;
}

AccessVerdict CAccessJudge::Judge(PSECURITY_DESCRIPTOR descriptor, ACCESS_MASK rights,
                                  AccessHolder *holder, DWORD from) const
{
    ZeroMemory(holder, sizeof(*holder));
    PSID owner = NULL;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted))
        return ACCESS_UNJUDGED;
    // An owner may always rewrite the list, whatever it says.
    if (from == 0 && !IsTrusted(owner)) {
        holder->sid = owner;
        holder->owns = TRUE;
        holder->next = 1;
        return ACCESS_CHANGEABLE;
    }
    BOOL present = FALSE;
    PACL dacl = NULL;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted))
        return ACCESS_UNJUDGED;
    if (!present || dacl == NULL) {
        if (from > 1)
            return ACCESS_SAFE;
        holder->sid = &g_everyone;
        holder->rights = rights;
        holder->next = 2;
        return ACCESS_CHANGEABLE;
    }
    return JudgeList(dacl, rights, holder, from > 0 ? from - 1 : 0);
}

ACCESS_MASK CAccessJudge::ParentRights(BOOL childThere)
{
    // Without a child to remove, making the folder first is the way in;
    // with one that only trusted accounts can remove, creating other
    // folders beside it changes nothing.
    if (!childThere)
        return AccessRules::kRemoveChildRights | AccessRules::kCreateFolderRights;
    return AccessRules::kRemoveChildRights;
}

AccessVerdict CAccessJudge::JudgeLink(PSECURITY_DESCRIPTOR parent, PSECURITY_DESCRIPTOR child,
                                      AccessHolder *holder, DWORD from) const
{
    if (child != NULL && from < kParentFindings) {
        AccessVerdict verdict = Judge(child, AccessRules::kRemoveRights, holder, from);
        if (verdict != ACCESS_SAFE)
            return verdict;
        from = kParentFindings;
    }
    DWORD onParent = from >= kParentFindings ? from - kParentFindings : 0;
    AccessVerdict verdict = Judge(parent, ParentRights(child != NULL), holder, onParent);
    holder->onParent = TRUE;
    holder->next += kParentFindings;
    return verdict;
}
