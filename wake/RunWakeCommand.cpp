#include "RunWakeCommand.h"

#include <windows.h>
#include <shellapi.h>
#include <string.h>

namespace {

const char kToolFileName[] = "\\powercfg.exe";
const DWORD kPollIntervalMs = 300;

// The tool is taken from the system directory only: a bare name would be
// searched for in the current and the program's own folder first, and an
// elevated run would start whatever was planted there.
BOOL GetToolPath(char *path, UINT size)
{
    UINT length = GetSystemDirectoryA(path, size);
    if (length == 0 || length + sizeof(kToolFileName) > size)
        return FALSE;
    memcpy(path + length, kToolFileName, sizeof(kToolFileName));
    return TRUE;
}

} // namespace

void RunWakeCommand(const char *parameters)
{
    char toolPath[MAX_PATH];
    SHELLEXECUTEINFOA launch;
    ZeroMemory(&launch, sizeof(launch));
    launch.cbSize = sizeof(launch);
    // NO_UI: a failed launch must not wait on an error box nobody will see.
    launch.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    launch.hwnd = NULL;
    launch.lpVerb = "";
    launch.lpParameters = parameters;
    launch.lpDirectory = "";
    launch.nShow = SW_HIDE;

    // The launch's BOOL is not needed: hProcess stays null when nothing started.
    if (GetToolPath(toolPath, sizeof(toolPath))) {
        launch.lpFile = toolPath;
        ShellExecuteExA(&launch);
    }

    DWORD exitCode = STILL_ACTIVE;
    for (;;) {
        if (!GetExitCodeProcess(launch.hProcess, &exitCode))
            break;
        // A tool may itself exit with STILL_ACTIVE's value; the handle's
        // state tells whether it really is still running.
        BOOL ended =
            exitCode != STILL_ACTIVE || WaitForSingleObject(launch.hProcess, 0) == WAIT_OBJECT_0;
        Sleep(kPollIntervalMs);
        if (ended)
            break;
    }

    if (launch.hProcess != NULL)
        CloseHandle(launch.hProcess);
}
