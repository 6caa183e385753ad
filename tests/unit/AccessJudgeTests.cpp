#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <string>

#include "AccessJudge.h"
#include "AccessRules.h"
#include "PathCheck.h"
#include "SecurityRead.h"

namespace {

// Security descriptors Wine cannot keep on a file, judged as NightjarCheck.exe
// judges its folder, program and chain, and as the package judges a chosen
// folder's chain.
const wchar_t kTrustedInstaller[] =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
const wchar_t kUser[] = L"S-1-5-21-1-2-3-1001";
// Windows 10's own C:\ and C:\Program Files (icacls, as SDDL): Authenticated
// Users may create folders in C:\ and are handed Modify on what they make.
const wchar_t kDriveRoot[] = L"O:SYD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)"
                             L"(A;OICIIO;SDGXGWGR;;;AU)(A;;0x4;;;AU)";
const wchar_t kProgramFiles[] =
    L"O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"
    L"D:P(A;;FA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)"
    L"(A;CIIO;GA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)"
    L"(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;SY)(A;;0x1301bf;;;BA)(A;OICIIO;GA;;;BA)"
    L"(A;;0x1200a9;;;BU)(A;OICIIO;GXGR;;;BU)(A;OICIIO;GA;;;CO)";
// The package's own: owner and a protected list.
const wchar_t kLocked[] = L"O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
// What Wine shows for a Unix mode 0777 folder of the prefix's user.
const wchar_t kWineWorldWritable[] = L"O:S-1-5-21-0-0-0-1000D:(A;OICI;FA;;;SY)"
                                     L"(A;OICI;FA;;;S-1-5-21-0-0-0-1000)(A;OICI;0x1301ff;;;WD)";

struct AccessCase
{
    const char *name;
    const wchar_t *parent; // the object judged, or a link's parent
    const wchar_t *child;  // a link's child; NULL: an object alone, or "missing"
    bool link;
    AccessVerdict verdict;
    const wchar_t *holder; // SID of the account named; NULL for none
    bool owns;
    bool onParent;
    const wchar_t *words; // a part of the line's text
    const wchar_t *extraTrusted = NULL;
    // Wine's SDDL has no object or callback entries: parent is then made of
    // one that grants the holder DELETE, with this many of its two GUIDs
    // (an object type), or of this type.
    int objectTypes = 0;
    BYTE entryType = ACCESS_ALLOWED_OBJECT_ACE_TYPE;
};

// Any two GUIDs: a file's entries have no use for them, but may carry them.
const GUID kObjectType = {
    0xbf967aba, 0x0de6, 0x11d0, {0xa2, 0x85, 0x00, 0xaa, 0x00, 0x30, 0x49, 0xe2}};
const GUID kInheritedType = {
    0xbf967a86, 0x0de6, 0x11d0, {0xa2, 0x85, 0x00, 0xaa, 0x00, 0x30, 0x49, 0xe2}};

// A callback entry's condition, after its SID: the mark of a conditional
// expression ("artx") and padding. The judgement must not need to read it.
const BYTE kCondition[] = {'a', 'r', 't', 'x', 0, 0, 0, 0};

// Owned by SYSTEM, its list one object or callback entry; in absolute
// form, in place.
struct ObjectEntryDescriptor
{
    SECURITY_DESCRIPTOR descriptor;
    BYTE owner[SECURITY_MAX_SID_SIZE];
    BYTE list[256];
};

// Laid out by hand: Wine's AddAccessAllowedObjectAce adds nothing. Object
// types keep flags and GUIDs before the SID, callback types a condition
// after it
// (https://learn.microsoft.com/en-us/windows/win32/api/winnt/ns-winnt-access_allowed_callback_object_ace).
BOOL MakeObjectEntry(ObjectEntryDescriptor *made, const wchar_t *holder, int types, BYTE type)
{
    PSID sid = NULL;
    DWORD size = SECURITY_MAX_SID_SIZE;
    PACL acl = reinterpret_cast<PACL>(made->list);
    BYTE entry[128] = {};
    ACCESS_ALLOWED_OBJECT_ACE *ace = reinterpret_cast<ACCESS_ALLOWED_OBJECT_ACE *>(entry);
    BOOL object =
        type == ACCESS_ALLOWED_OBJECT_ACE_TYPE || type == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE;
    DWORD at = object ? FIELD_OFFSET(ACCESS_ALLOWED_OBJECT_ACE, ObjectType)
                      : FIELD_OFFSET(ACCESS_ALLOWED_ACE, SidStart);
    if (!ConvertStringSidToSidW(holder, &sid))
        return FALSE;
    ace->Header.AceType = type;
    ace->Mask = DELETE;
    if (types > 0) {
        ace->Flags = ACE_OBJECT_TYPE_PRESENT;
        memcpy(entry + at, &kObjectType, sizeof(GUID));
        at += sizeof(GUID);
    }
    if (types > 1) {
        ace->Flags |= ACE_INHERITED_OBJECT_TYPE_PRESENT;
        memcpy(entry + at, &kInheritedType, sizeof(GUID));
        at += sizeof(GUID);
    }
    CopySid(sizeof(entry) - at, entry + at, sid);
    at += GetLengthSid(sid);
    if (type == ACCESS_ALLOWED_CALLBACK_ACE_TYPE
        || type == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE) {
        memcpy(entry + at, kCondition, sizeof(kCondition));
        at += sizeof(kCondition);
    }
    ace->Header.AceSize = static_cast<WORD>(at);
    BOOL done = CreateWellKnownSid(WinLocalSystemSid, NULL, made->owner, &size)
                && InitializeAcl(acl, sizeof(made->list), ACL_REVISION_DS)
                && AddAce(acl, ACL_REVISION_DS, MAXDWORD, entry, ace->Header.AceSize)
                && InitializeSecurityDescriptor(&made->descriptor, SECURITY_DESCRIPTOR_REVISION)
                && SetSecurityDescriptorOwner(&made->descriptor, made->owner, FALSE)
                && SetSecurityDescriptorDacl(&made->descriptor, TRUE, acl, FALSE);
    LocalFree(sid);
    return done;
}

// A list that is there but NULL, owned by SYSTEM: Wine's SDDL reader makes
// an empty list of "D:NO_ACCESS_CONTROL", so this one is made by hand.
const wchar_t kNullList[] = L"O:SYD:NO_ACCESS_CONTROL";

PSECURITY_DESCRIPTOR NullListDescriptor()
{
    SECURITY_DESCRIPTOR absolute;
    BYTE owner[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(owner);
    DWORD length = 0;
    if (!CreateWellKnownSid(WinLocalSystemSid, NULL, owner, &size)
        || !InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION)
        || !SetSecurityDescriptorOwner(&absolute, owner, FALSE)
        || !SetSecurityDescriptorDacl(&absolute, TRUE, NULL, FALSE))
        return NULL;
    MakeSelfRelativeSD(&absolute, NULL, &length);
    PSECURITY_DESCRIPTOR made = LocalAlloc(LMEM_FIXED, length);
    if (made != NULL && !MakeSelfRelativeSD(&absolute, made, &length)) {
        LocalFree(made);
        made = NULL;
    }
    return made;
}

PSECURITY_DESCRIPTOR Descriptor(const wchar_t *sddl)
{
    if (sddl == kNullList)
        return NullListDescriptor();
    PSECURITY_DESCRIPTOR descriptor = NULL;
    if (sddl != NULL
        && !ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor,
                                                                 NULL))
        ADD_FAILURE() << "not SDDL: " << std::string(sddl, sddl + wcslen(sddl));
    return descriptor;
}

std::wstring SidText(PSID sid)
{
    wchar_t *text = NULL;
    if (sid == NULL || !ConvertSidToStringSidW(sid, &text))
        return L"";
    std::wstring result(text);
    LocalFree(text);
    return result;
}

std::string Narrow(const std::wstring &text)
{
    return std::string(text.begin(), text.end());
}

class AccessTest : public ::testing::TestWithParam<AccessCase>
{
};

TEST_P(AccessTest, NamesWhoMayChangeWhatSystemRuns)
{
    const AccessCase &access = GetParam();
    ObjectEntryDescriptor objectEntry;
    PSECURITY_DESCRIPTOR parent = NULL;
    BOOL handMade = access.objectTypes > 0 || access.entryType != ACCESS_ALLOWED_OBJECT_ACE_TYPE;
    if (handMade) {
        ASSERT_TRUE(
            MakeObjectEntry(&objectEntry, access.holder, access.objectTypes, access.entryType));
    } else {
        parent = Descriptor(access.parent);
    }
    PSECURITY_DESCRIPTOR child = Descriptor(access.child);
    PSID extra = NULL;
    if (access.extraTrusted != NULL) {
        ASSERT_TRUE(ConvertStringSidToSidW(access.extraTrusted, &extra));
    }
    PSECURITY_DESCRIPTOR judged = handMade ? &objectEntry.descriptor : parent;
    ASSERT_TRUE(judged != NULL);

    CAccessJudge judge(extra);
    AccessHolder holder;
    AccessVerdict verdict = access.link ? judge.JudgeLink(judged, child, &holder)
                                        : judge.Judge(judged, AccessRules::kChangeRights, &holder);
    EXPECT_EQ(access.verdict, verdict);
    if (verdict == ACCESS_CHANGEABLE) {
        EXPECT_EQ(std::wstring(access.holder ? access.holder : L""), SidText(holder.sid));
        EXPECT_EQ(access.owns, holder.owns != FALSE);
        EXPECT_EQ(access.onParent, holder.onParent != FALSE);
    }
    wchar_t text[PATH_CHECK_TEXT_LENGTH];
    CPathCheck::Describe(L"C:\\Tools", access.link ? L"C:\\Tools\\Nightjar" : NULL, verdict, holder,
                         text);
    EXPECT_NE(std::wstring::npos, std::wstring(text).find(access.words))
        << "line: " << Narrow(text);

    LocalFree(parent);
    LocalFree(child);
    LocalFree(extra);
}

const wchar_t kSafeObject[] =
    L"C:\\Tools: only SYSTEM, Administrators and TrustedInstaller may change it";
const wchar_t kSafeLink[] =
    L"C:\\Tools\\Nightjar: only SYSTEM, Administrators and TrustedInstaller "
    L"may delete, rename or replace it";

INSTANTIATE_TEST_SUITE_P(
    Objects, AccessTest,
    ::testing::Values(
        AccessCase{"ThePackagesOwn", kLocked, NULL, false, ACCESS_SAFE, NULL, false, false,
                   kSafeObject},
        AccessCase{"ProgramFilesOfTrustedInstaller", kProgramFiles, NULL, false, ACCESS_SAFE, NULL,
                   false, false, kSafeObject},
        AccessCase{"UsersModify", L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;0x1301bf;;;BU)", NULL, false,
                   ACCESS_CHANGEABLE, L"S-1-5-32-545", false, false,
                   L"S-1-5-32-545) may change it (rights 0x001301BF)"},
        AccessCase{"AuthenticatedUsersFull", L"O:SYD:P(A;;FA;;;SY)(A;;FA;;;AU)", NULL, false,
                   ACCESS_CHANGEABLE, L"S-1-5-11", false, false, L"S-1-5-11) may change it"},
        AccessCase{"InteractiveWrite", L"O:SYD:P(A;;FA;;;SY)(A;;FW;;;IU)", NULL, false,
                   ACCESS_CHANGEABLE, L"S-1-5-4", false, false, L"may change it"},
        AccessCase{"EveryoneGenericAll", L"O:SYD:P(A;;GA;;;WD)", NULL, false, ACCESS_CHANGEABLE,
                   L"S-1-1-0", false, false, L"(rights 0x10000000)"},
        AccessCase{"UsersOnlyWriteAttributes", L"O:SYD:P(A;;0x1200a9;;;BU)(A;;0x100;;;BU)", NULL,
                   false, ACCESS_CHANGEABLE, L"S-1-5-32-545", false, false, L"(rights 0x00000100)"},
        AccessCase{"UsersMayTakeThePermissions", L"O:SYD:P(A;;WD;;;BU)", NULL, false,
                   ACCESS_CHANGEABLE, L"S-1-5-32-545", false, false, L"(rights 0x00040000)"},
        AccessCase{"AGrantToOneUser", L"O:SYD:P(A;;FA;;;SY)(A;;0x1301bf;;;S-1-5-21-1-2-3-1001)",
                   NULL, false, ACCESS_CHANGEABLE, kUser, false, false,
                   L"S-1-5-21-1-2-3-1001 may change it (rights 0x001301BF)"},
        AccessCase{"DomainUsersModify", L"O:SYD:P(A;;0x1301bf;;;S-1-5-21-1-2-3-513)", NULL, false,
                   ACCESS_CHANGEABLE, L"S-1-5-21-1-2-3-513", false, false, L"may change it"},
        AccessCase{"GuestsWrite", L"O:SYD:P(A;;FW;;;BG)", NULL, false, ACCESS_CHANGEABLE,
                   L"S-1-5-32-546", false, false, L"may change it"},
        AccessCase{"AServiceAccountDeletes", L"O:SYD:P(A;;SD;;;S-1-5-80-1-2-3-4-5)", NULL, false,
                   ACCESS_CHANGEABLE, L"S-1-5-80-1-2-3-4-5", false, false, L"(rights 0x00010000)"},
        AccessCase{"AnInheritedGrant", L"O:SYD:(A;;FA;;;SY)(A;ID;0x1301bf;;;BU)", NULL, false,
                   ACCESS_CHANGEABLE, L"S-1-5-32-545", false, false, L"may change it"},
        AccessCase{"AnObjectEntry", NULL, NULL, false, ACCESS_CHANGEABLE, L"S-1-5-32-545", false,
                   false, L"(rights 0x00010000)", NULL, 1},
        AccessCase{"AnObjectEntryWithBothTypes", NULL, NULL, false, ACCESS_CHANGEABLE, kUser, false,
                   false, L"(rights 0x00010000)", NULL, 2},
        AccessCase{"CreatorOwnerHandedDown", L"O:SYD:P(A;;FA;;;SY)(A;OICIIO;FA;;;CO)", NULL, false,
                   ACCESS_SAFE, NULL, false, false, kSafeObject},
        AccessCase{"CreatorOwnerOnTheObjectItself", L"O:SYD:P(A;;FA;;;SY)(A;;FA;;;CO)", NULL, false,
                   ACCESS_CHANGEABLE, L"S-1-3-0", false, false, L"may change it"},
        AccessCase{"AnInheritOnlyGrantLeavesTheFolderAlone",
                   L"O:SYD:P(A;;FA;;;SY)(A;OICIIO;FA;;;AU)", NULL, false, ACCESS_SAFE, NULL, false,
                   false, kSafeObject},
        AccessCase{"ADenialIsNoGrant", L"O:SYD:P(D;;FA;;;BU)(A;;FA;;;SY)", NULL, false, ACCESS_SAFE,
                   NULL, false, false, kSafeObject},
        AccessCase{"AnOwnerWhoIsAUser", L"O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;SY)", NULL, false,
                   ACCESS_CHANGEABLE, kUser, true, false,
                   L"C:\\Tools is owned by S-1-5-21-1-2-3-1001, who may rewrite its permissions"},
        AccessCase{"WinesOwnerAndUser", kWineWorldWritable, NULL, false, ACCESS_CHANGEABLE,
                   L"S-1-5-21-0-0-0-1000", true, false, L"is owned by"},
        AccessCase{"AnAccountTrustedBesides",
                   L"O:S-1-5-21-0-0-0-1000D:(A;;FA;;;S-1-5-21-0-0-0-1000)", NULL, false,
                   ACCESS_SAFE, NULL, false, false, kSafeObject, L"S-1-5-21-0-0-0-1000"},
        AccessCase{"NoAccessListAtAll", L"O:SY", NULL, false, ACCESS_CHANGEABLE, L"S-1-1-0", false,
                   false, L"S-1-1-0) may change it"},
        // A list that is there but NULL lets everyone do anything, as none.
        AccessCase{"ANullAccessList", kNullList, NULL, false, ACCESS_CHANGEABLE, L"S-1-1-0", false,
                   false, L"S-1-1-0) may change it"},
        // No owner is not a trusted owner.
        AccessCase{"NoOwnerAtAll", L"D:P(A;;FA;;;SY)", NULL, false, ACCESS_CHANGEABLE, NULL, true,
                   false, L"C:\\Tools is owned by an account, who may rewrite its permissions"},
        // TrustedInstaller's SID whole: a service whose last part differs is not it.
        AccessCase{
            "TheServiceBesideTrustedInstaller",
            L"O:SYD:P(A;;SD;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478465)",
            NULL, false, ACCESS_CHANGEABLE,
            L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478465", false, false,
            L"(rights 0x00010000)"},
        // Every allowing type grants; a callback's condition may hold for
        // whoever it names.
        AccessCase{"ACallbackEntry", NULL, NULL, false, ACCESS_CHANGEABLE, kUser, false, false,
                   L"(rights 0x00010000)", NULL, 0, ACCESS_ALLOWED_CALLBACK_ACE_TYPE},
        AccessCase{"ACallbackObjectEntry", NULL, NULL, false, ACCESS_CHANGEABLE, L"S-1-5-32-545",
                   false, false, L"(rights 0x00010000)", NULL, 1,
                   ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE},
        AccessCase{"ACallbackObjectEntryWithBothTypes", NULL, NULL, false, ACCESS_CHANGEABLE, kUser,
                   false, false, L"(rights 0x00010000)", NULL, 2,
                   ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE},
        AccessCase{"ACallbackObjectEntryWithoutTypes", NULL, NULL, false, ACCESS_CHANGEABLE, kUser,
                   false, false, L"(rights 0x00010000)", NULL, 0,
                   ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE},
        // An entry of a type it does not know the layout of is not judged:
        // the compound entry (4) allows, but names two accounts.
        AccessCase{"ACompoundEntryIsNotJudged", NULL, NULL, false, ACCESS_UNJUDGED, kUser, false,
                   false, L"access entry 0 is of type 4, which cannot be judged", NULL, 0, 0x4},
        AccessCase{"AnEntryTypeOfLaterWindowsIsNotJudged", NULL, NULL, false, ACCESS_UNJUDGED,
                   kUser, false, false, L"access entry 0 is of type 22, which cannot be judged",
                   NULL, 0, 0x16},
        // Each right of the change mask, granted alone. Taking the owner
        // lets an account then rewrite the list; changing the list lets it
        // grant itself write.
        AccessCase{"OnlyWriteData", L"O:SYD:P(A;;0x2;;;BU)", NULL, false, ACCESS_CHANGEABLE,
                   L"S-1-5-32-545", false, false, L"(rights 0x00000002)"},
        AccessCase{"OnlyAppendData", L"O:SYD:P(A;;0x4;;;BU)", NULL, false, ACCESS_CHANGEABLE,
                   L"S-1-5-32-545", false, false, L"(rights 0x00000004)"},
        AccessCase{"OnlyWriteExtendedAttributes", L"O:SYD:P(A;;0x10;;;BU)", NULL, false,
                   ACCESS_CHANGEABLE, L"S-1-5-32-545", false, false, L"(rights 0x00000010)"},
        AccessCase{"OnlyDeleteChild", L"O:SYD:P(A;;0x40;;;BU)", NULL, false, ACCESS_CHANGEABLE,
                   L"S-1-5-32-545", false, false, L"(rights 0x00000040)"},
        AccessCase{"OnlyWriteAttributes", L"O:SYD:P(A;;0x100;;;BU)", NULL, false, ACCESS_CHANGEABLE,
                   L"S-1-5-32-545", false, false, L"(rights 0x00000100)"},
        AccessCase{"OnlyDelete", L"O:SYD:P(A;;0x10000;;;BU)", NULL, false, ACCESS_CHANGEABLE,
                   L"S-1-5-32-545", false, false, L"(rights 0x00010000)"},
        AccessCase{"OnlyChangePermissions", L"O:SYD:P(A;;0x40000;;;BU)", NULL, false,
                   ACCESS_CHANGEABLE, L"S-1-5-32-545", false, false, L"(rights 0x00040000)"},
        AccessCase{"OnlyTakeOwnership", L"O:SYD:P(A;;0x80000;;;BU)", NULL, false, ACCESS_CHANGEABLE,
                   L"S-1-5-32-545", false, false, L"(rights 0x00080000)"},
        AccessCase{"OnlyGenericWrite", L"O:SYD:P(A;;0x40000000;;;BU)", NULL, false,
                   ACCESS_CHANGEABLE, L"S-1-5-32-545", false, false, L"(rights 0x40000000)"},
        AccessCase{"OnlyGenericAll", L"O:SYD:P(A;;0x10000000;;;BU)", NULL, false, ACCESS_CHANGEABLE,
                   L"S-1-5-32-545", false, false, L"(rights 0x10000000)"},
        AccessCase{"ReadingAndRunningChangeNothing", L"O:SYD:P(A;;0xA01200A9;;;BU)", NULL, false,
                   ACCESS_SAFE, NULL, false, false, kSafeObject},
        // SYSTEM, the package's check's own account, trusted besides: no
        // other account of NT AUTHORITY, one part or more, is.
        AccessCase{"SystemBesidesTrustsNotAuthenticatedUsers", L"O:SYD:P(A;;0x1301bf;;;AU)", NULL,
                   false, ACCESS_CHANGEABLE, L"S-1-5-11", false, false, L"may change it",
                   L"S-1-5-18"},
        AccessCase{"SystemBesidesTrustsNotInteractive", L"O:S-1-5-4D:P(A;;FA;;;SY)", NULL, false,
                   ACCESS_CHANGEABLE, L"S-1-5-4", true, false, L"(S-1-5-4), who may rewrite",
                   L"S-1-5-18"},
        AccessCase{"SystemBesidesTrustsNotAnonymous", L"O:SYD:P(A;;0x10000;;;AN)", NULL, false,
                   ACCESS_CHANGEABLE, L"S-1-5-7", false, false, L"may change it", L"S-1-5-18"},
        AccessCase{"SystemBesidesTrustsNotLocalService", L"O:SYD:P(A;;0x2;;;LS)", NULL, false,
                   ACCESS_CHANGEABLE, L"S-1-5-19", false, false, L"may change it", L"S-1-5-18"},
        AccessCase{"SystemBesidesTrustsNotNetworkService", L"O:SYD:P(A;;0x2;;;NS)", NULL, false,
                   ACCESS_CHANGEABLE, L"S-1-5-20", false, false, L"may change it", L"S-1-5-18"},
        AccessCase{"SystemBesidesTrustsNotALongerSid", L"O:SYD:P(A;;0x2;;;S-1-5-18-1)", NULL, false,
                   ACCESS_CHANGEABLE, L"S-1-5-18-1", false, false, L"may change it", L"S-1-5-18"},
        AccessCase{"AUserBesidesTrustsNotTheNextUser",
                   L"O:SYD:P(A;;0x2;;;S-1-5-21-0-0-0-1001)(A;;FA;;;S-1-5-21-0-0-0-1000)", NULL,
                   false, ACCESS_CHANGEABLE, L"S-1-5-21-0-0-0-1001", false, false, L"may change it",
                   L"S-1-5-21-0-0-0-1000"}),
    [](const ::testing::TestParamInfo<AccessCase> &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Links, AccessTest,
    ::testing::Values(
        AccessCase{"DriveRootToProgramFiles", kDriveRoot, kProgramFiles, true, ACCESS_SAFE, NULL,
                   false, false, kSafeLink},
        AccessCase{"ProgramFilesToAFolderYetToBeMade", kProgramFiles, NULL, true, ACCESS_SAFE, NULL,
                   false, false, kSafeLink},
        AccessCase{"DriveRootToAFolderYetToBeMade", kDriveRoot, NULL, true, ACCESS_CHANGEABLE,
                   L"S-1-5-11", false, true,
                   L"(S-1-5-11) may create folders in it, and could make C:\\Tools\\Nightjar"},
        AccessCase{"DriveRootToAFolderItHandedModifyTo", kDriveRoot,
                   L"O:BAD:(A;ID;FA;;;BA)(A;ID;FA;;;SY)(A;ID;0x1200a9;;;BU)(A;ID;0x1301bf;;;AU)",
                   true, ACCESS_CHANGEABLE, L"S-1-5-11", false, false,
                   L"(S-1-5-11) may delete or rename it"},
        AccessCase{"AUserMayDeleteTheChild", kLocked,
                   L"O:SYD:P(A;;FA;;;SY)(A;;SD;;;S-1-5-21-1-2-3-1001)", true, ACCESS_CHANGEABLE,
                   kUser, false, false,
                   L"C:\\Tools\\Nightjar: S-1-5-21-1-2-3-1001 may delete or rename it"},
        AccessCase{"UsersMayDeleteInsideTheParent", L"O:SYD:P(A;;FA;;;SY)(A;;0x1200e9;;;BU)",
                   kLocked, true, ACCESS_CHANGEABLE, L"S-1-5-32-545", false, true,
                   L"may delete or rename C:\\Tools\\Nightjar inside it"},
        AccessCase{"AWritableParent", kWineWorldWritable, kLocked, true, ACCESS_CHANGEABLE,
                   L"S-1-1-0", false, true, L"Everyone (S-1-1-0) may delete or rename",
                   L"S-1-5-21-0-0-0-1000"},
        AccessCase{"AParentOwnedByAUser", L"O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;SY)", kLocked, true,
                   ACCESS_CHANGEABLE, kUser, true, true,
                   L"C:\\Tools is owned by S-1-5-21-1-2-3-1001"},
        AccessCase{"AChildOwnedByAUser", kLocked, L"O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;SY)", true,
                   ACCESS_CHANGEABLE, kUser, true, false,
                   L"C:\\Tools\\Nightjar is owned by S-1-5-21-1-2-3-1001"},
        AccessCase{"UsersMayOnlyAddFilesBesideIt", L"O:SYD:P(A;;FA;;;SY)(A;;0x1200af;;;BU)",
                   kLocked, true, ACCESS_SAFE, NULL, false, false, kSafeLink},
        // Each right that breaks a link, alone: on the child, then on the
        // parent with the child there, then with it not made yet.
        AccessCase{"OnlyChangePermissionsOnTheChild", kLocked, L"O:SYD:P(A;;0x40000;;;BU)", true,
                   ACCESS_CHANGEABLE, L"S-1-5-32-545", false, false, L"(rights 0x00040000)"},
        AccessCase{"OnlyTakeOwnershipOfTheChild", kLocked, L"O:SYD:P(A;;0x80000;;;BU)", true,
                   ACCESS_CHANGEABLE, L"S-1-5-32-545", false, false, L"(rights 0x00080000)"},
        AccessCase{"OnlyGenericAllOnTheChild", kLocked, L"O:SYD:P(A;;0x10000000;;;BU)", true,
                   ACCESS_CHANGEABLE, L"S-1-5-32-545", false, false, L"(rights 0x10000000)"},
        AccessCase{"OnlyDeleteChildOnTheParent", L"O:SYD:P(A;;0x40;;;BU)", kLocked, true,
                   ACCESS_CHANGEABLE, L"S-1-5-32-545", false, true,
                   L"may delete or rename C:\\Tools\\Nightjar inside it (rights 0x00000040)"},
        AccessCase{"OnlyChangePermissionsOnTheParent", L"O:SYD:P(A;;0x40000;;;BU)", kLocked, true,
                   ACCESS_CHANGEABLE, L"S-1-5-32-545", false, true, L"(rights 0x00040000)"},
        AccessCase{"OnlyTakeOwnershipOfTheParent", L"O:SYD:P(A;;0x80000;;;BU)", kLocked, true,
                   ACCESS_CHANGEABLE, L"S-1-5-32-545", false, true, L"(rights 0x00080000)"},
        AccessCase{"OnlyGenericAllOnTheParent", L"O:SYD:P(A;;0x10000000;;;BU)", kLocked, true,
                   ACCESS_CHANGEABLE, L"S-1-5-32-545", false, true, L"(rights 0x10000000)"},
        AccessCase{"OnlyGenericWriteOnTheParentOfAFolderYetToBeMade",
                   L"O:SYD:P(A;;0x40000000;;;BU)", NULL, true, ACCESS_CHANGEABLE, L"S-1-5-32-545",
                   false, true, L"may create folders in it"},
        AccessCase{"OnlyGenericAllOnTheParentOfAFolderYetToBeMade", L"O:SYD:P(A;;0x10000000;;;BU)",
                   NULL, true, ACCESS_CHANGEABLE, L"S-1-5-32-545", false, true,
                   L"(rights 0x10000000)"},
        AccessCase{"OnlyChangePermissionsOnTheParentOfAFolderYetToBeMade",
                   L"O:SYD:P(A;;0x40000;;;BU)", NULL, true, ACCESS_CHANGEABLE, L"S-1-5-32-545",
                   false, true, L"(rights 0x00040000)"},
        AccessCase{"OnlyTakeOwnershipOfTheParentOfAFolderYetToBeMade", L"O:SYD:P(A;;0x80000;;;BU)",
                   NULL, true, ACCESS_CHANGEABLE, L"S-1-5-32-545", false, true,
                   L"(rights 0x00080000)"},
        AccessCase{"OnlyDeleteChildOnTheParentOfAFolderYetToBeMade", L"O:SYD:P(A;;0x40;;;BU)", NULL,
                   true, ACCESS_CHANGEABLE, L"S-1-5-32-545", false, true, L"(rights 0x00000040)"}),
    [](const ::testing::TestParamInfo<AccessCase> &info) { return std::string(info.param.name); });

// A path whose permissions cannot be read is described in the words of the
// program that asks: the check's advice in its lines, the system's message
// alone in the package's log.
struct UnreadableCase
{
    const char *name;
    OwnWords own;
    const wchar_t *words; // what follows the error's code; NULL: the system's message
};

const ResultWords kProgramWords[] = {{ERROR_FILE_NOT_FOUND, L"the program's own words"},
                                     {ERROR_PATH_NOT_FOUND, L"the program's own words"}};

class UnreadablePathTest : public ::testing::TestWithParam<UnreadableCase>
{
};

TEST_P(UnreadablePathTest, IsDescribedInTheAskingProgramsWords)
{
    const UnreadableCase &unreadable = GetParam();
    CPathCheck check(NULL, unreadable.own);
    wchar_t text[PATH_CHECK_TEXT_LENGTH];
    EXPECT_EQ(ACCESS_UNJUDGED, check.Object(L"C:\\no such folder\\Nightjar.exe", text));
    std::wstring line(text);
    size_t code = line.find(L"cannot be read (error ");
    ASSERT_NE(std::wstring::npos, code) << "line: " << Narrow(text);
    size_t words = line.find(L" (", code + 22);
    ASSERT_NE(std::wstring::npos, words) << "no words after the code: " << Narrow(text);
    if (unreadable.words != NULL) {
        EXPECT_EQ(words + 2, line.find(unreadable.words)) << "line: " << Narrow(text);
    } else {
        EXPECT_NE(L')', line[words + 2]) << "the system's message is missing: " << Narrow(text);
    }
}

INSTANTIATE_TEST_SUITE_P(Words, UnreadablePathTest,
                         ::testing::Values(UnreadableCase{"TheProgramsOwn",
                                                          {kProgramWords, 2},
                                                          L"the program's own words"},
                                           UnreadableCase{"NoneButTheSystems", {NULL, 0}, NULL}),
                         [](const ::testing::TestParamInfo<UnreadableCase> &info) {
                             return std::string(info.param.name);
                         });
// The chain walked over descriptors a test gives, folder by folder from the
// drive's root: the walk's own reading of the results, not only the link
// judgement it calls.
const wchar_t kUnreadable[] = L"unreadable";

struct GivenFolder
{
    const wchar_t *path;
    const wchar_t *sddl; // kUnreadable: access is denied
};

class CGivenSecurity : public CSecuritySource
{
public:
    explicit CGivenSecurity(const GivenFolder *folders)
        : m_folders(folders)
    {
    }

    // A folder not given is not there.
    DWORD Read(const WCHAR *path, PSECURITY_DESCRIPTOR *descriptor) override
    {
        *descriptor = NULL;
        for (const GivenFolder *folder = m_folders; folder->path != NULL; ++folder) {
            if (wcscmp(folder->path, path) != 0)
                continue;
            if (folder->sddl == kUnreadable)
                return ERROR_ACCESS_DENIED;
            if (folder->sddl == kNullList) {
                *descriptor = NullListDescriptor();
                return *descriptor != NULL ? ERROR_SUCCESS : ERROR_OUTOFMEMORY;
            }
            if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(folder->sddl, SDDL_REVISION_1,
                                                                      descriptor, NULL))
                return GetLastError();
            return ERROR_SUCCESS;
        }
        return ERROR_FILE_NOT_FOUND;
    }

private:
    const GivenFolder *m_folders;
};

struct ChainCase
{
    const char *name;
    const wchar_t *folder;
    bool missingAllowed;         // as the package's check, before it makes the folder
    const wchar_t *extraTrusted; // the package's check runs as SYSTEM
    GivenFolder folders[5];      // ended by a NULL path
    AccessVerdict verdict;
    const wchar_t *words[2];      // parts of the line, in this order
    const wchar_t *absent = NULL; // what the line must not hold
};

class AccessChainTest : public ::testing::TestWithParam<ChainCase>
{
};

TEST_P(AccessChainTest, WalksFromTheDriveRootDown)
{
    const ChainCase &chain = GetParam();
    PSID extra = NULL;
    if (chain.extraTrusted != NULL) {
        ASSERT_TRUE(ConvertStringSidToSidW(chain.extraTrusted, &extra));
    }
    CGivenSecurity given(chain.folders);
    CPathCheck check(extra, OwnWords{NULL, 0}, &given);
    wchar_t text[PATH_CHECK_TEXT_LENGTH];
    EXPECT_EQ(chain.verdict, check.Chain(chain.folder, chain.missingAllowed, text));
    std::wstring line(text);
    size_t at = 0;
    for (const wchar_t *words : chain.words) {
        if (words == NULL)
            continue;
        at = line.find(words, at);
        EXPECT_NE(std::wstring::npos, at)
            << "no \"" << Narrow(words) << "\" in order in: " << Narrow(line);
        if (at == std::wstring::npos)
            break;
        at += wcslen(words);
    }
    if (chain.absent != NULL) {
        EXPECT_EQ(std::wstring::npos, line.find(chain.absent))
            << "\"" << Narrow(chain.absent) << "\" in: " << Narrow(line);
    }
    LocalFree(extra);
}

const wchar_t kSystem[] = L"S-1-5-18";
// C:\Tools owned by a user, who may change what it holds.
const wchar_t kUsersTools[] = L"O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;SY)(A;;0x1201ff;;;BU)";
// C:\Tools that Users and Authenticated Users may delete, though not what it holds.
const wchar_t kDeletableTools[] = L"O:SYD:P(A;;FA;;;SY)(A;;SD;;;BU)(A;;SD;;;AU)";

INSTANTIATE_TEST_SUITE_P(
    Chains, AccessChainTest,
    ::testing::Values(
        ChainCase{"ARootWhereUsersMayMakeTheFolderFirst",
                  L"C:\\Nightjar",
                  true,
                  kSystem,
                  {{L"C:\\", kDriveRoot}, {NULL, NULL}},
                  ACCESS_CHANGEABLE,
                  {L"C:\\: NT AUTHORITY\\Authenticated Users (S-1-5-11) may create folders in it, "
                   L"and could make C:\\Nightjar before the install does",
                   NULL}},
        ChainCase{"TheSameRootWithTheFolderMadeAndLocked",
                  L"C:\\Nightjar",
                  true,
                  kSystem,
                  {{L"C:\\", kDriveRoot}, {L"C:\\Nightjar", kLocked}, {NULL, NULL}},
                  ACCESS_SAFE,
                  {L"C:\\Nightjar: only SYSTEM, Administrators and TrustedInstaller may delete, "
                   L"rename or replace it or a folder above it",
                   NULL}},
        ChainCase{"ProgramFilesToAFolderYetToBeMade",
                  L"C:\\Program Files\\Nightjar\\",
                  true,
                  kSystem,
                  {{L"C:\\", kDriveRoot}, {L"C:\\Program Files", kProgramFiles}, {NULL, NULL}},
                  ACCESS_SAFE,
                  {L"C:\\Program Files\\Nightjar: only SYSTEM", NULL}},
        ChainCase{"TheCheckWantsTheFolderThere",
                  L"C:\\Program Files\\Nightjar",
                  false,
                  NULL,
                  {{L"C:\\", kDriveRoot}, {L"C:\\Program Files", kProgramFiles}, {NULL, NULL}},
                  ACCESS_UNJUDGED,
                  {L"C:\\Program Files\\Nightjar does not exist", NULL}},
        ChainCase{
            "AFolderAboveIsNotThere",
            L"C:\\Tools\\Nightjar",
            true,
            kSystem,
            {{L"C:\\", kLocked}, {NULL, NULL}},
            ACCESS_UNJUDGED,
            {L"C:\\Tools does not exist: make the folders above the install folder first", NULL}},
        ChainCase{"AFolderAboveCannotBeRead",
                  L"C:\\Tools\\Nightjar",
                  true,
                  kSystem,
                  {{L"C:\\", kLocked}, {L"C:\\Tools", kUnreadable}, {NULL, NULL}},
                  ACCESS_UNJUDGED,
                  {L"the permissions of C:\\Tools cannot be read", NULL}},
        ChainCase{"EveryoneOnTheWayIsNamedChildFirst",
                  L"C:\\Tools\\Nightjar",
                  false,
                  NULL,
                  {{L"C:\\", kLocked},
                   {L"C:\\Tools", kUsersTools},
                   {L"C:\\Tools\\Nightjar", L"O:SYD:P(A;;FA;;;SY)(A;;SD;;;S-1-5-21-1-2-3-1002)"},
                   {NULL, NULL}},
                  ACCESS_CHANGEABLE,
                  {L"C:\\Tools is owned by S-1-5-21-1-2-3-1001, who may rewrite its permissions; "
                   L"C:\\Tools\\Nightjar: S-1-5-21-1-2-3-1002 may delete or rename it",
                   L"; C:\\Tools: BUILTIN\\Users (S-1-5-32-545) may delete or rename "
                   L"C:\\Tools\\Nightjar inside it"}},
        ChainCase{"NotAPlainPath",
                  L"C:\\Tools\\..\\Nightjar",
                  true,
                  kSystem,
                  {{L"C:\\", kLocked}, {NULL, NULL}},
                  ACCESS_UNJUDGED,
                  {L"is not a plain full path on a drive", NULL}},
        // Nothing above a root to walk: it would pass unread.
        ChainCase{"ADrivesRoot",
                  L"C:\\",
                  true,
                  kSystem,
                  {{L"C:\\", kLocked}, {NULL, NULL}},
                  ACCESS_UNJUDGED,
                  {L"C:\\ is a drive's root, not a folder of Nightjar's own", NULL}},
        // Folders the walk would take for missing, and accept.
        ChainCase{"ADotDotAtTheEnd",
                  L"C:\\Program Files\\..",
                  true,
                  kSystem,
                  {{L"C:\\", kLocked}, {L"C:\\Program Files", kLocked}, {NULL, NULL}},
                  ACCESS_UNJUDGED,
                  {L"is not a plain full path on a drive", NULL}},
        ChainCase{"AForwardSlash",
                  L"C:\\Tools/Nightjar",
                  true,
                  kSystem,
                  {{L"C:\\", kLocked}, {L"C:\\Tools", kLocked}, {NULL, NULL}},
                  ACCESS_UNJUDGED,
                  {L"is not a plain full path on a drive", NULL}},
        ChainCase{"TheFolderItselfCannotBeRead",
                  L"C:\\Tools\\Nightjar",
                  true,
                  kSystem,
                  {{L"C:\\", kLocked},
                   {L"C:\\Tools", kLocked},
                   {L"C:\\Tools\\Nightjar", kUnreadable},
                   {NULL, NULL}},
                  ACCESS_UNJUDGED,
                  {L"the permissions of C:\\Tools\\Nightjar cannot be read", NULL}},
        ChainCase{"TheRootCannotBeRead",
                  L"C:\\Nightjar",
                  true,
                  kSystem,
                  {{L"C:\\", kUnreadable}, {NULL, NULL}},
                  ACCESS_UNJUDGED,
                  {L"the permissions of C:\\ cannot be read", NULL}},
        ChainCase{"ALowerCaseDrive",
                  L"c:\\Nightjar",
                  true,
                  kSystem,
                  {{L"c:\\", kLocked}, {L"c:\\Nightjar", kLocked}, {NULL, NULL}},
                  ACCESS_SAFE,
                  {L"c:\\Nightjar: only SYSTEM", NULL}},
        // A folder higher up decides, though the last link is sound; each
        // of its grants is named.
        ChainCase{
            "AFolderHigherUpOpenToTwoAccounts",
            L"C:\\Tools\\Nightjar",
            true,
            kSystem,
            {{L"C:\\", kLocked},
             {L"C:\\Tools", kDeletableTools},
             {L"C:\\Tools\\Nightjar", kLocked},
             {NULL, NULL}},
            ACCESS_CHANGEABLE,
            {L"C:\\Tools: BUILTIN\\Users (S-1-5-32-545) may delete or rename it",
             L"; C:\\Tools: NT AUTHORITY\\Authenticated Users (S-1-5-11) may delete or rename "
             L"it"}},
        ChainCase{"AFolderWithANullList",
                  L"C:\\Nightjar",
                  true,
                  kSystem,
                  {{L"C:\\", kLocked}, {L"C:\\Nightjar", kNullList}, {NULL, NULL}},
                  ACCESS_CHANGEABLE,
                  {L"C:\\Nightjar: Everyone (S-1-1-0) may delete or rename it", NULL},
                  L"; "},
        // Owner, grant and the parent's grant: one account, named once.
        ChainCase{"EachAccountNamedOnce",
                  L"C:\\Nightjar",
                  true,
                  kSystem,
                  {{L"C:\\", L"O:SYD:P(A;;FA;;;SY)(A;;0x40;;;S-1-5-21-1-2-3-1001)"},
                   {L"C:\\Nightjar", L"O:S-1-5-21-1-2-3-1001D:P(A;;SD;;;S-1-5-21-1-2-3-1001)"},
                   {NULL, NULL}},
                  ACCESS_CHANGEABLE,
                  {L"C:\\Nightjar is owned by S-1-5-21-1-2-3-1001, who may rewrite its permissions",
                   NULL},
                  L"; "},
        // Four accounts at most in a line, the fifth left out.
        ChainCase{
            "AtMostFourAccounts",
            L"C:\\Nightjar",
            true,
            kSystem,
            {{L"C:\\", kLocked},
             {L"C:\\Nightjar",
              L"O:SYD:P(A;;SD;;;BU)(A;;SD;;;AU)(A;;SD;;;IU)(A;;SD;;;WD)(A;;SD;;;BG)"},
             {NULL, NULL}},
            ACCESS_CHANGEABLE,
            {L"(S-1-5-32-545)", L"; C:\\Nightjar: Everyone (S-1-1-0) may delete or rename it"},
            L"S-1-5-32-546"}),
    [](const ::testing::TestParamInfo<ChainCase> &info) { return std::string(info.param.name); });

} // namespace
