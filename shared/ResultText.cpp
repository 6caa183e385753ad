#include "ResultText.h"

#include <stdio.h>

namespace {

// The system's message on one line, or nothing when it has none.
void SystemMessage(DWORD code, WCHAR *message, int size)
{
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                                  code, 0, message, static_cast<DWORD>(size), NULL);
    while (length > 0
           && (message[length - 1] == L'\r' || message[length - 1] == L'\n'
               || message[length - 1] == L' '))
        --length;
    message[length] = L'\0';
}

// The program's own words for the codes it names, before the system's.
const WCHAR *OwnWordsFor(const OwnWords &own, DWORD code)
{
    for (int i = 0; i < own.count; ++i) {
        if (static_cast<DWORD>(own.table[i].code) == code)
            return own.table[i].words;
    }
    return NULL;
}

void Describe(const WCHAR *format, DWORD code, const OwnWords &own, WCHAR *text)
{
    WCHAR message[ERROR_TEXT_LENGTH - 32];
    const WCHAR *words = OwnWordsFor(own, code);
    if (words == NULL) {
        SystemMessage(code, message, ERROR_TEXT_LENGTH - 32);
        words = message;
    }
    int used = _snwprintf(text, ERROR_TEXT_LENGTH - 1, format, code);
    if (used > 0 && words[0] != L'\0')
        _snwprintf(text + used, ERROR_TEXT_LENGTH - 1 - used, L" (%ls)", words);
    text[ERROR_TEXT_LENGTH - 1] = L'\0';
}

} // namespace

void DescribeWin32Error(DWORD error, const OwnWords &own, WCHAR *text)
{
    Describe(L"error %lu", error, own, text);
}

void DescribeHresult(HRESULT hr, const OwnWords &own, WCHAR *text)
{
    Describe(L"0x%08lX", static_cast<DWORD>(hr), own, text);
}
