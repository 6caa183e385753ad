#include "ErrorText.h"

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

void Describe(const WCHAR *format, DWORD code, WCHAR *text)
{
    WCHAR message[ERROR_TEXT_LENGTH - 32];
    SystemMessage(code, message, ERROR_TEXT_LENGTH - 32);
    int used = _snwprintf(text, ERROR_TEXT_LENGTH - 1, format, code);
    if (used > 0 && message[0] != L'\0')
        _snwprintf(text + used, ERROR_TEXT_LENGTH - 1 - used, L" (%ls)", message);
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
