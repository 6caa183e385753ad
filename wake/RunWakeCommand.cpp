#include "RunWakeCommand.h"

#include <windows.h>
#include <shellapi.h>

#include "PowercfgPath.h"

namespace {

const DWORD kPollIntervalMs = 300;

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
    UINT toolLength = PowercfgPath(toolPath, sizeof(toolPath));
    if (toolLength > 0 && toolLength < sizeof(toolPath)) {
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
