#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <string>

#include "PermissionCheck.h"
#include "Report.h"

namespace {

// Access lists Wine cannot keep on a file, judged as NightjarCheck.exe
// judges the folder's and the program's.
struct AccessCase
{
    const char *name;
    const wchar_t *sddl; // NULL: no access list at all
    CheckResult result;
    const wchar_t *detail; // a part of the line's text
};

class PermissionTest : public ::testing::TestWithParam<AccessCase>
{
};

TEST_P(PermissionTest, JudgesWhoMayChangeTheProgram)
{
    const AccessCase &access = GetParam();
    PSECURITY_DESCRIPTOR descriptor = NULL;
    PACL dacl = NULL;
    // Not "D:NO_ACCESS_CONTROL": Wine makes an empty list of it, Windows none.
    if (access.sddl != NULL) {
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
            access.sddl, SDDL_REVISION_1, &descriptor, NULL));
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
        ASSERT_TRUE(present && dacl != NULL);
    }

    CReport report;
    CPermissionCheck check(L"C:\\Program Files\\Nightjar\\");
    check.Judge(L"permissions-folder", dacl, &report);
    LocalFree(descriptor);

    CheckResult result = CHECK_SKIP;
    const wchar_t *detail = NULL;
    ASSERT_TRUE(report.GetLine(0, &result, &detail));
    EXPECT_FALSE(report.GetLine(1, &result, &detail)) << "one line per object";
    EXPECT_EQ(access.result, result) << std::wstring(detail).c_str();
    EXPECT_NE(std::wstring::npos, std::wstring(detail).find(access.detail))
        << "line: " << std::string(detail, detail + wcslen(detail));
    EXPECT_EQ(access.result == CHECK_FAIL ? 1 : 0, report.Failures());
}

const wchar_t kSafe[] = L"no write, modify or full control";

INSTANTIATE_TEST_SUITE_P(
    AccessLists, PermissionTest,
    ::testing::Values(
        AccessCase{"ThePackagesOwn", L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)",
                   CHECK_PASS, kSafe},
        AccessCase{"UsersModify", L"D:P(A;OICI;FA;;;SY)(A;OICI;0x1301bf;;;BU)", CHECK_FAIL,
                   L"Users may change it (rights 0x001301BF)"},
        AccessCase{"AuthenticatedUsersFull", L"D:P(A;;FA;;;SY)(A;;FA;;;AU)", CHECK_FAIL,
                   L"Authenticated Users may change it"},
        AccessCase{"InteractiveWrite", L"D:P(A;;FA;;;SY)(A;;FW;;;IU)", CHECK_FAIL,
                   L"Interactive may change it"},
        AccessCase{"EveryoneGenericAll", L"D:P(A;;GA;;;WD)", CHECK_FAIL,
                   L"Everyone may change it (rights 0x10000000)"},
        AccessCase{"UsersOnlyWriteAttributes", L"D:P(A;;0x1200a9;;;BU)(A;;0x100;;;BU)", CHECK_FAIL,
                   L"Users may change it (rights 0x00000100)"},
        AccessCase{"UsersMayTakeThePermissions", L"D:P(A;;WD;;;BU)", CHECK_FAIL,
                   L"Users may change it (rights 0x00040000)"},
        AccessCase{"TwoGroupsBothNamed", L"D:P(A;;FA;;;BU)(A;;FA;;;WD)", CHECK_FAIL,
                   L"Users may change it (rights 0x001F01FF); Everyone may change it"},
        AccessCase{"InheritOnlyGrantLeavesTheFolderAlone", L"D:P(A;;FA;;;SY)(A;OICIIO;FA;;;AU)",
                   CHECK_PASS, kSafe},
        AccessCase{"AnAccountsOwnGrant", L"D:P(A;;FA;;;S-1-5-21-1-2-3-1001)", CHECK_PASS, kSafe},
        AccessCase{"ADenialIsNoGrant", L"D:P(D;;FA;;;BU)(A;;FA;;;SY)", CHECK_PASS, kSafe},
        AccessCase{"NoAccessListAtAll", NULL, CHECK_FAIL, L"has no access list"}),
    [](const ::testing::TestParamInfo<AccessCase> &info) { return std::string(info.param.name); });

} // namespace
