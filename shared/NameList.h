#pragma once

#include <windows.h>

// Appends text to a list in size characters, after separator when the list
// already holds something, as far as it fits.
void AppendItem(WCHAR *list, int size, const WCHAR *separator, const WCHAR *text);
