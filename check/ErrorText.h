#pragma once

#include <windows.h>

// How a failed call's error reads in a line: its code, then the system's
// message for it when there is one.
enum { ERROR_TEXT_LENGTH = 256 };

// "error 5 (Access is denied.)"
void DescribeWin32Error(DWORD error, WCHAR *text);
// "0x80070005 (Access is denied.)"
void DescribeHresult(HRESULT hr, WCHAR *text);
