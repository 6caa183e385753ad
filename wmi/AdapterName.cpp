#include "AdapterName.h"

#include <string.h>

#include "WmiNames.h"

namespace {
// An adapter's name is converted and searched in this one code page.
const UINT kNameCodePage = CP_THREAD_ACP;
} // namespace

void ConvertAdapterName(const VARIANT &cell, char **name)
{
    HANDLE heap = GetProcessHeap();
    if (*name != NULL) {
        HeapFree(heap, 0, *name);
        *name = NULL;
    }
    if (V_VT(&cell) != VT_BSTR || V_BSTR(&cell) == NULL)
        return;
    int size = WideCharToMultiByte(kNameCodePage, 0, V_BSTR(&cell), -1, NULL, 0, NULL, NULL);
    if (size <= 0)
        return;
    char *buffer = static_cast<char *>(HeapAlloc(heap, 0, size));
    if (buffer == NULL)
        return;
    if (WideCharToMultiByte(kNameCodePage, 0, V_BSTR(&cell), -1, buffer, size, NULL, NULL) <= 0) {
        HeapFree(heap, 0, buffer);
        return;
    }
    *name = buffer;
}

// Walks the name a character at a time. Not the C runtime's multibyte
// functions: their code page is the system's as of start-up, and the
// thread's may differ.
BOOL HasVendorMarker(const char *name)
{
    if (name == NULL)
        return FALSE;
    const char *at = name;
    while (*at != '\0') {
        for (const char *marker : WmiNames::kVendorMarkers) {
            if (strncmp(at, marker, strlen(marker)) == 0)
                return TRUE;
        }
        at += IsDBCSLeadByteEx(kNameCodePage, static_cast<BYTE>(*at)) && at[1] != '\0' ? 2 : 1;
    }
    return FALSE;
}
