// Stands in for the system's powercfg.exe. It records how it was started and
// can be told, through its environment, to take its time or to exit with a
// chosen code:
//   NIGHTJAR_POWERCFG_LOG       file to append one line per run to
//   NIGHTJAR_POWERCFG_DELAY_MS  how long to run
//   NIGHTJAR_POWERCFG_EXIT      exit code
//   NIGHTJAR_POWERCFG_ANSWERS   file of "<query> TAB <device name>" lines: a
//                               "-devicequery <query>" run prints the names
//                               listed for its query, one a line, or "NONE";
//                               a "-lastwake" run the "lastwake" lines
//   NIGHTJAR_POWERCFG_UTF16     set: it prints them in UTF-16, after a byte
//                               order mark, as some console tools do
// A line is tab-separated: start and end (FILETIME ticks), the start-up
// flags, the show state, this program's own path, and the command line.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static unsigned long long Now()
{
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    return (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

static DWORD NumberFromEnvironment(const char *name, DWORD fallback)
{
    char text[32];
    DWORD length = GetEnvironmentVariableA(name, text, sizeof(text));
    if (length == 0 || length >= sizeof(text))
        return fallback;
    return strtoul(text, NULL, 0);
}

// One line of an answer, in the console's code page or in UTF-16, which
// starts with its byte order mark.
static void PrintLine(const char *text)
{
    char mode[8];
    DWORD length = GetEnvironmentVariableA("NIGHTJAR_POWERCFG_UTF16", mode, sizeof(mode));
    if (length == 0 || length >= sizeof(mode)) {
        printf("%s\n", text);
        return;
    }
    static bool marked = false;
    wchar_t wide[1100];
    int size = 0;
    if (!marked)
        wide[size++] = 0xFEFF;
    marked = true;
    int converted = MultiByteToWideChar(CP_ACP, 0, text, -1, wide + size, 1024);
    size += converted > 0 ? converted - 1 : 0;
    wide[size++] = L'\r';
    wide[size++] = L'\n';
    DWORD written;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), wide, size * sizeof(wchar_t), &written, NULL);
}

// Prints what the answers file lists for the query the command line names.
static void AnswerDeviceQuery()
{
    char answers[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("NIGHTJAR_POWERCFG_ANSWERS", answers, sizeof(answers));
    const char *query = strstr(GetCommandLineA(), "-devicequery ");
    // -lastwake prints the lines listed for "lastwake", as they are.
    bool lastWake = query == NULL && strstr(GetCommandLineA(), "-lastwake") != NULL;
    if (length == 0 || length >= sizeof(answers) || (query == NULL && !lastWake))
        return;
    query = lastWake ? "lastwake" : query + strlen("-devicequery ");
    FILE *file = fopen(answers, "r");
    if (file == NULL)
        return;
    char line[1024];
    int printed = 0;
    while (fgets(line, sizeof(line), file) != NULL) {
        char *tab = strchr(line, '\t');
        if (tab == NULL || strncmp(line, query, tab - line) != 0
            || (query[tab - line] != '\0' && query[tab - line] != ' '))
            continue;
        line[strcspn(line, "\r\n")] = '\0';
        PrintLine(tab + 1);
        ++printed;
    }
    fclose(file);
    if (printed == 0 && !lastWake)
        PrintLine("NONE");
    fflush(stdout);
}

int main()
{
    unsigned long long start = Now();
    STARTUPINFOA startup;
    GetStartupInfoA(&startup);

    Sleep(NumberFromEnvironment("NIGHTJAR_POWERCFG_DELAY_MS", 0));
    AnswerDeviceQuery();

    char log[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("NIGHTJAR_POWERCFG_LOG", log, sizeof(log));
    if (length > 0 && length < sizeof(log)) {
        char self[MAX_PATH] = "";
        GetModuleFileNameA(NULL, self, sizeof(self));
        char line[4096];
        int size = snprintf(line, sizeof(line), "%llu\t%llu\t0x%lx\t%u\t%s\t%s\r\n", start, Now(),
                            startup.dwFlags, startup.wShowWindow, self, GetCommandLineA());
        // Appending with one write keeps lines whole even if runs overlapped.
        HANDLE file = CreateFileA(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written;
            WriteFile(file, line, size > 0 ? static_cast<DWORD>(size) : 0, &written, NULL);
            CloseHandle(file);
        }
    }
    return static_cast<int>(NumberFromEnvironment("NIGHTJAR_POWERCFG_EXIT", 0));
}
