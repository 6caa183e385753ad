#pragma once

#include <windows.h>

// Appends a name to a list of them in size characters, separated by commas,
// as far as it fits.
void AppendName(WCHAR *list, int size, const WCHAR *name);
