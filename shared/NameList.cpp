#include "NameList.h"

#include <stdio.h>

void AppendName(WCHAR *list, int size, const WCHAR *name)
{
    int used = lstrlenW(list);
    _snwprintf(list + used, size - 1 - used, L"%ls%ls", used > 0 ? L", " : L"", name);
    list[size - 1] = L'\0';
}
