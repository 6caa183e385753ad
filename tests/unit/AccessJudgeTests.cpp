#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <string>

#include "AccessJudge.h"
#include "AccessRules.h"
#include "PathCheck.h"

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
    // Wine's SDDL has no object entries: parent is then made of one that
    // grants the holder DELETE, with this many of its two GUIDs.
    int objectTypes = 0;
};

// Any two GUIDs: a file's entries have no use for them, but may carry them.
const GUID kObjectType = {
    0xbf967aba, 0x0de6, 0x11d0, {0xa2, 0x85, 0x00, 0xaa, 0x00, 0x30, 0x49, 0xe2}};
const GUID kInheritedType = {
    0xbf967a86, 0x0de6, 0x11d0, {0xa2, 0x85, 0x00, 0xaa, 0x00, 0x30, 0x49, 0xe2}};

// Owned by SYSTEM, its list one object entry; in absolute form, in place.
struct ObjectEntryDescriptor
{
    SECURITY_DESCRIPTOR descriptor;
    BYTE owner[SECURITY_MAX_SID_SIZE];
    BYTE list[256];
};

// Laid out by hand: Wine's AddAccessAllowedObjectAce adds nothing.
BOOL MakeObjectEntry(ObjectEntryDescriptor *made, const wchar_t *holder, int types)
{
    PSID sid = NULL;
    DWORD size = SECURITY_MAX_SID_SIZE;
    PACL acl = reinterpret_cast<PACL>(made->list);
    BYTE entry[128] = {};
    ACCESS_ALLOWED_OBJECT_ACE *ace = reinterpret_cast<ACCESS_ALLOWED_OBJECT_ACE *>(entry);
    DWORD at = FIELD_OFFSET(ACCESS_ALLOWED_OBJECT_ACE, ObjectType);
    if (!ConvertStringSidToSidW(holder, &sid))
        return FALSE;
    ace->Header.AceType = ACCESS_ALLOWED_OBJECT_ACE_TYPE;
    ace->Mask = DELETE;
    ace->Flags = ACE_OBJECT_TYPE_PRESENT;
    memcpy(entry + at, &kObjectType, sizeof(GUID));
    at += sizeof(GUID);
    if (types > 1) {
        ace->Flags |= ACE_INHERITED_OBJECT_TYPE_PRESENT;
        memcpy(entry + at, &kInheritedType, sizeof(GUID));
        at += sizeof(GUID);
    }
    CopySid(sizeof(entry) - at, entry + at, sid);
    ace->Header.AceSize = static_cast<WORD>(at + GetLengthSid(sid));
    BOOL done = CreateWellKnownSid(WinLocalSystemSid, NULL, made->owner, &size)
                && InitializeAcl(acl, sizeof(made->list), ACL_REVISION_DS)
                && AddAce(acl, ACL_REVISION_DS, MAXDWORD, entry, ace->Header.AceSize)
                && InitializeSecurityDescriptor(&made->descriptor, SECURITY_DESCRIPTOR_REVISION)
                && SetSecurityDescriptorOwner(&made->descriptor, made->owner, FALSE)
                && SetSecurityDescriptorDacl(&made->descriptor, TRUE, acl, FALSE);
    LocalFree(sid);
    return done;
}

PSECURITY_DESCRIPTOR Descriptor(const wchar_t *sddl)
{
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
    if (access.objectTypes > 0) {
        ASSERT_TRUE(MakeObjectEntry(&objectEntry, access.holder, access.objectTypes));
    } else {
        parent = Descriptor(access.parent);
    }
    PSECURITY_DESCRIPTOR child = Descriptor(access.child);
    PSID extra = NULL;
    if (access.extraTrusted != NULL) {
        ASSERT_TRUE(ConvertStringSidToSidW(access.extraTrusted, &extra));
    }
    PSECURITY_DESCRIPTOR judged = access.objectTypes > 0 ? &objectEntry.descriptor : parent;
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
                   false, L"S-1-1-0) may change it"}),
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
                   kLocked, true, ACCESS_SAFE, NULL, false, false, kSafeLink}),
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

} // namespace
