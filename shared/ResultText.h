#pragma once

#include <windows.h>

// How a failed call's result reads in a line: its code, then the program's
// own words for it or else the system's message, when there is one. Each
// program passes its own words: what its reader should do about a code is
// the program's to say.
enum { ERROR_TEXT_LENGTH = 256 };

struct ResultWords
{
    LONG code;
    const WCHAR *words;
};
// A program's table of them; none at all (NULL, 0) leaves the system's.
struct OwnWords
{
    const ResultWords *table;
    int count;
};

// "error 2 (The system cannot find the file specified.)"
void DescribeWin32Error(DWORD error, const OwnWords &own, WCHAR *text);
// "0x80070005 (Access is denied.)"
void DescribeHresult(HRESULT hr, const OwnWords &own, WCHAR *text);
