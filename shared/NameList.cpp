#include "NameList.h"

#include <stdio.h>

void AppendItem(WCHAR *list, int size, const WCHAR *separator, const WCHAR *text)
{
    int used = lstrlenW(list);
    _snwprintf(list + used, size - 1 - used, L"%ls%ls", used > 0 ? separator : L"", text);
    list[size - 1] = L'\0';
}
