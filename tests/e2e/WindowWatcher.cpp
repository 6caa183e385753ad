// Watches the desktop while Nightjar runs and writes down every visible
// top-level window that was not there when it started.
//   window_watcher.exe OUTPUT STOPFILE
// OUTPUT gets "ready" once the windows already shown are known, then one line
// per new visible window: process image, class, title (tab-separated). The
// watcher ends when STOPFILE exists.
#include <windows.h>

#include <set>
#include <stdio.h>
#include <string>

namespace {

std::set<HWND> g_known;
FILE *g_output = NULL;

std::string ProcessImage(DWORD pid)
{
    char image[MAX_PATH] = "?";
    DWORD size = sizeof(image);
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process != NULL) {
        QueryFullProcessImageNameA(process, 0, image, &size);
        CloseHandle(process);
    }
    return image;
}

BOOL CALLBACK Visit(HWND window, LPARAM reporting)
{
    if (!IsWindowVisible(window) || !g_known.insert(window).second || !reporting)
        return TRUE;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    char windowClass[256] = "";
    char title[256] = "";
    GetClassNameA(window, windowClass, sizeof(windowClass));
    GetWindowTextA(window, title, sizeof(title));
    fprintf(g_output, "%s\t%s\t%s\n", ProcessImage(pid).c_str(), windowClass, title);
    fflush(g_output);
    return TRUE;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    g_output = fopen(argv[1], "w");
    if (g_output == NULL)
        return 1;
    EnumWindows(Visit, FALSE);
    fprintf(g_output, "ready\n");
    fflush(g_output);
    while (GetFileAttributesA(argv[2]) == INVALID_FILE_ATTRIBUTES) {
        EnumWindows(Visit, TRUE);
        Sleep(5);
    }
    EnumWindows(Visit, TRUE);
    fclose(g_output);
    return 0;
}
