#pragma once

#include <windows.h>

// Building text in a fixed buffer, for the report and the inventory alike.

// Appends text at *used, keeping room for the terminator; what does not fit
// is cut.
void AppendText(WCHAR *buffer, int size, int *used, const WCHAR *text);

// JSON string contents in ASCII alone, so no code page can change them on
// the way to a script; an escape that does not fit whole is left out.
void AppendJsonString(WCHAR *buffer, int size, int *used, const WCHAR *text);
