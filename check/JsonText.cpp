#include "JsonText.h"

#include <stdio.h>

void AppendText(WCHAR *buffer, int size, int *used, const WCHAR *text)
{
    while (*text != L'\0' && *used < size - 1)
        buffer[(*used)++] = *text++;
    buffer[*used] = L'\0';
}

void AppendJsonString(WCHAR *buffer, int size, int *used, const WCHAR *text)
{
    for (; *text != L'\0'; ++text) {
        WCHAR escaped[8];
        if (*text == L'"' || *text == L'\\') {
            escaped[0] = L'\\';
            escaped[1] = *text;
            escaped[2] = L'\0';
        } else if (*text < 0x20 || *text > 0x7E) {
            _snwprintf(escaped, 7, L"\\u%04x", static_cast<unsigned>(*text));
            escaped[7] = L'\0';
        } else {
            escaped[0] = *text;
            escaped[1] = L'\0';
        }
        if (*used + lstrlenW(escaped) >= size - 1)
            return;
        AppendText(buffer, size, used, escaped);
    }
}
