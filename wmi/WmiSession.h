#pragma once

#include <windows.h>
#include <wbemcli.h>

// The steps both programs take to speak to root\wmi.

// The process's COM security: default authentication, and impersonation,
// so that WMI's providers act as the caller. RPC_E_TOO_LATE when it was
// already set.
HRESULT SetComSecurity();

// Creates the locator and connects to root\wmi as the current user, with
// impersonation on the connection. On failure the HRESULT is the failed
// step's; *step, unless step is NULL, names the step under way, for a
// caller that watches from another thread for one that never comes back.
// What was obtained is the caller's to release, failure or not.
HRESULT OpenWmiNamespace(IWbemLocator **locator, IWbemServices **services,
                         const WCHAR *volatile *step);
