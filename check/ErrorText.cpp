#include "ErrorText.h"

#include <stdio.h>

#include "CheckNames.h"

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

// The check's own words for the codes it names, before the system's.
const WCHAR *OwnWords(DWORD code)
{
    for (const CheckNames::ResultWords &entry : CheckNames::kResultWords) {
        if (static_cast<DWORD>(entry.code) == code)
            return entry.words;
    }
    return NULL;
}

void Describe(const WCHAR *format, DWORD code, WCHAR *text)
{
    WCHAR message[ERROR_TEXT_LENGTH - 32];
    const WCHAR *words = OwnWords(code);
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

void DescribeWin32Error(DWORD error, WCHAR *text)
{
    Describe(L"error %lu", error, text);
}

void DescribeHresult(HRESULT hr, WCHAR *text)
{
    Describe(L"0x%08lX", static_cast<DWORD>(hr), text);
}
