#include "PermissionCheck.h"

#include "CheckNames.h"
#include "PathCheck.h"

CPermissionCheck::CPermissionCheck(const WCHAR *path)
    : m_path(path)
{
}

void CPermissionCheck::Check(const WCHAR *check, CReport *report)
{
    WCHAR text[PATH_CHECK_TEXT_LENGTH];
    CPathCheck judge(NULL, CheckNames::kOwnWords);
    AccessVerdict verdict = judge.Object(m_path, text);
    report->Add(check, verdict == ACCESS_SAFE ? CHECK_PASS : CHECK_FAIL, L"%ls", text);
}

void CPermissionCheck::CheckChain(const WCHAR *check, CReport *report)
{
    WCHAR text[PATH_CHECK_TEXT_LENGTH];
    CPathCheck judge(NULL, CheckNames::kOwnWords);
    AccessVerdict verdict = judge.Chain(m_path, FALSE, text);
    report->Add(check, verdict == ACCESS_SAFE ? CHECK_PASS : CHECK_FAIL, L"%ls", text);
}
