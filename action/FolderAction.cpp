// The package's check of the install folder: a deferred action without
// impersonation, so Windows Installer runs it as SYSTEM from its own copy of
// the Binary table's DLL, before any file is installed. It refuses a folder
// that an account other than SYSTEM, Administrators or TrustedInstaller
// could delete, rename or replace, judged as NightjarCheck.exe judges it.
#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <stdio.h>

#include "PathCheck.h"

namespace {

enum { kFolderLength = 1024, kUserLength = sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE };
// The install runs as SYSTEM: the verbose log takes the system's messages,
// none of the check's advice for a user at a command prompt.
const OwnWords kNoOwnWords = {NULL, 0};

// One line in the verbose log. The text is field 1, not the template, so
// the brackets a path may hold are not formatted away.
void Log(MSIHANDLE install, const WCHAR *text)
{
    MSIHANDLE record = MsiCreateRecord(1);
    if (record == 0)
        return;
    if (MsiRecordSetStringW(record, 0, L"Nightjar: [1]") == ERROR_SUCCESS
        && MsiRecordSetStringW(record, 1, text) == ERROR_SUCCESS)
        MsiProcessMessage(install, INSTALLMESSAGE_INFO, record);
    MsiCloseHandle(record);
}

// The account this action runs as.
BOOL ReadOwnAccount(BYTE *user)
{
    HANDLE token = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return FALSE;
    DWORD size = 0;
    BOOL done = GetTokenInformation(token, TokenUser, user, kUserLength, &size);
    CloseHandle(token);
    return done;
}

} // namespace

// CustomActionData: the install folder, [INSTALLFOLDER].
extern "C" UINT __stdcall NightjarJudgeFolder(MSIHANDLE install)
{
    WCHAR folder[kFolderLength];
    DWORD length = kFolderLength;
    if (MsiGetPropertyW(install, L"CustomActionData", folder, &length) != ERROR_SUCCESS
        || folder[0] == L'\0') {
        Log(install, L"the install folder is refused: the package gave this check no folder");
        return ERROR_INSTALL_FAILURE;
    }
    // The account the install runs as may change whatever the install
    // makes, so it is trusted too: SYSTEM on Windows, which adds nothing;
    // under Wine the prefix's user, which owns every file there.
    BYTE user[kUserLength];
    if (!ReadOwnAccount(user)) {
        Log(install, L"the install folder is refused: the account this check runs as is unknown");
        return ERROR_INSTALL_FAILURE;
    }
    CPathCheck check(reinterpret_cast<TOKEN_USER *>(user)->User.Sid, kNoOwnWords);
    WCHAR text[PATH_CHECK_TEXT_LENGTH];
    WCHAR line[PATH_CHECK_TEXT_LENGTH + 64];
    AccessVerdict verdict = check.Chain(folder, TRUE, text);
    _snwprintf(line, PATH_CHECK_TEXT_LENGTH + 63, L"%ls%ls",
               verdict == ACCESS_SAFE ? L"the install folder is accepted: "
                                      : L"the install folder is refused: ",
               text);
    line[PATH_CHECK_TEXT_LENGTH + 63] = L'\0';
    Log(install, line);
    return verdict == ACCESS_SAFE ? ERROR_SUCCESS : ERROR_INSTALL_FAILURE;
}
