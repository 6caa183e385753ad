#include "AccountText.h"

#include <sddl.h>
#include <stdio.h>

void DescribeAccount(PSID sid, WCHAR *text)
{
    WCHAR *sidText = NULL;
    if (sid == NULL || !ConvertSidToStringSidW(sid, &sidText)) {
        lstrcpynW(text, L"an account", ACCOUNT_TEXT_LENGTH);
        return;
    }
    WCHAR name[128];
    WCHAR domain[128];
    DWORD nameLength = 128;
    DWORD domainLength = 128;
    SID_NAME_USE use = SidTypeUnknown;
    if (!LookupAccountSidW(NULL, sid, name, &nameLength, domain, &domainLength, &use)) {
        _snwprintf(text, ACCOUNT_TEXT_LENGTH - 1, L"%ls", sidText);
    } else if (domain[0] != L'\0') {
        _snwprintf(text, ACCOUNT_TEXT_LENGTH - 1, L"%ls\\%ls (%ls)", domain, name, sidText);
    } else {
        _snwprintf(text, ACCOUNT_TEXT_LENGTH - 1, L"%ls (%ls)", name, sidText);
    }
    text[ACCOUNT_TEXT_LENGTH - 1] = L'\0';
    LocalFree(sidText);
}
