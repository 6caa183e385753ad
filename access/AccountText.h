#pragma once

#include <windows.h>

enum { ACCOUNT_TEXT_LENGTH = 320 };

// How an account reads in a line: "DOMAIN\name (S-1-...)", its SID alone
// when the name cannot be looked up, "an account" when not even that.
void DescribeAccount(PSID sid, WCHAR *text);
