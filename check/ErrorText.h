#pragma once

#include <windows.h>

#include "ResultText.h"

// How a failed call's error reads in the check's lines: with the check's own
// words (access denied, Task Scheduler's codes) before the system's.

// "error 2 (The system cannot find the file specified.)"
void DescribeWin32Error(DWORD error, WCHAR *text);
// "0x80070005 (access denied: run NightjarCheck.exe elevated, ...)"
void DescribeHresult(HRESULT hr, WCHAR *text);
