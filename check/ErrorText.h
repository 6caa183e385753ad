#pragma once

#include <windows.h>

// How a failed call's error reads in a line: its code, then the check's own
// words for it (access denied, Task Scheduler's codes) or else the system's
// message, when there is one.
enum { ERROR_TEXT_LENGTH = 256 };

// "error 2 (The system cannot find the file specified.)"
void DescribeWin32Error(DWORD error, WCHAR *text);
// "0x80070005 (access denied: run NightjarCheck.exe elevated, ...)"
void DescribeHresult(HRESULT hr, WCHAR *text);
