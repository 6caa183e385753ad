// Stands in for the system's schtasks.exe, whose Wine version keeps no
// action and runs nothing. It keeps each task's definition where Windows
// does (system32\Tasks\<name>), as the bytes it was given, and does what the
// package asks of it:
//   /Create /TN name /XML file [/F]  a well-formed UTF-16 definition only
//   /Change /TN name /TR command     points the task's action at command
//   /Run /TN name                    starts the action's command, no wait
//   /Delete /TN name /F              fails when there is no such task
// NIGHTJAR_SCHTASKS_LOG names a file that gets one tab-separated line per
// call ("call", exit code, command line) and per program started
// ("started", process id, program); each definition given to /Create is kept
// beside it as <log>.<n>.xml, n counting from 1.
// NIGHTJAR_SCHTASKS_FAIL lists verbs, separated by commas (e.g.
// "Change,Delete"), that fail with exit code 1 and change nothing, as when
// Task Scheduler refuses them. A verb followed by "-once" (e.g.
// "Change-once") fails at its first call only, which leaves <log>.<entry>
// behind; the caller removes it.
#include <windows.h>

#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

static const int MaxDepth = 32;

static wchar_t LogPath[MAX_PATH];

static void Record(const wchar_t *kind, const wchar_t *first, const wchar_t *second)
{
    if (LogPath[0] == L'\0')
        return;
    wchar_t line[4096];
    int length = _snwprintf(line, 4095, L"%ls\t%ls\t%ls\r\n", kind, first, second);
    if (length < 0)
        return;
    char bytes[3 * 4096];
    int size = WideCharToMultiByte(CP_UTF8, 0, line, length, bytes, sizeof(bytes), NULL, NULL);
    // One write per line keeps lines whole when calls overlap.
    HANDLE file = CreateFileW(LogPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written;
        WriteFile(file, bytes, size > 0 ? static_cast<DWORD>(size) : 0, &written, NULL);
        CloseHandle(file);
    }
}

// The whole file, with a terminating zero; NULL if it cannot be read.
static BYTE *ReadWhole(const wchar_t *path, DWORD *size)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return NULL;
    DWORD length = GetFileSize(file, NULL);
    BYTE *data = static_cast<BYTE *>(calloc(length + sizeof(wchar_t), 1));
    DWORD got = 0;
    if (data != NULL && (!ReadFile(file, data, length, &got, NULL) || got != length)) {
        free(data);
        data = NULL;
    }
    CloseHandle(file);
    *size = length;
    return data;
}

static bool WriteWhole(const wchar_t *path, const void *data, DWORD size)
{
    HANDLE file =
        CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    BOOL done = WriteFile(file, data, size, &written, NULL);
    CloseHandle(file);
    return done && written == size;
}

// Opening and closing tags pair up under one root: enough to turn away the
// definitions a test breaks on purpose.
static bool WellFormed(const wchar_t *text)
{
    const wchar_t *names[MaxDepth];
    size_t lengths[MaxDepth];
    int depth = 0;
    bool root = false;
    for (const wchar_t *p = wcschr(text, L'<'); p != NULL; p = wcschr(p, L'<')) {
        const wchar_t *close = wcsncmp(p, L"<?", 2) == 0     ? wcsstr(p, L"?>")
                               : wcsncmp(p, L"<!--", 4) == 0 ? wcsstr(p, L"-->")
                                                             : wcschr(p, L'>');
        if (close == NULL)
            return false;
        if (p[1] != L'?' && p[1] != L'!') {
            bool closing = p[1] == L'/';
            const wchar_t *name = p + (closing ? 2 : 1);
            size_t length = wcscspn(name, L" \t\r\n/>");
            if (closing) {
                if (depth == 0 || lengths[depth - 1] != length
                    || wcsncmp(names[depth - 1], name, length) != 0)
                    return false;
                --depth;
            } else if (close[-1] != L'/') {
                if (depth == MaxDepth || (depth == 0 && root))
                    return false;
                names[depth] = name;
                lengths[depth++] = length;
                root = true;
            }
        }
        p = close + 1;
    }
    return root && depth == 0;
}

static const wchar_t *Option(int count, wchar_t **args, const wchar_t *name)
{
    for (int i = 1; i < count; ++i)
        if ((args[i][0] == L'/' || args[i][0] == L'-') && _wcsicmp(args[i] + 1, name) == 0)
            return i + 1 < count ? args[i + 1] : L"";
    return NULL;
}

static bool TaskPath(const wchar_t *name, wchar_t *path)
{
    if (name == NULL)
        return false;
    if (name[0] == L'\\')
        ++name;
    if (name[0] == L'\0' || wcspbrk(name, L"\\/:*?\"<>|") != NULL)
        return false;
    UINT length = GetSystemDirectoryW(path, MAX_PATH);
    return length > 0 && length + wcslen(name) + 8 < MAX_PATH
           && _snwprintf(path + length, MAX_PATH - length, L"\\Tasks\\%ls", name) > 0;
}

// The definition's text, after its byte order mark; NULL if it has none.
static wchar_t *Definition(const wchar_t *path)
{
    DWORD size = 0;
    BYTE *data = ReadWhole(path, &size);
    if (data == NULL || size < 2 || data[0] != 0xFF || data[1] != 0xFE) {
        free(data);
        return NULL;
    }
    memmove(data, data + 2, size);
    return reinterpret_cast<wchar_t *>(data);
}

static bool Store(const wchar_t *path, const wchar_t *text)
{
    size_t length = wcslen(text);
    BYTE *data = static_cast<BYTE *>(malloc(2 + length * sizeof(wchar_t)));
    if (data == NULL)
        return false;
    data[0] = 0xFF;
    data[1] = 0xFE;
    memcpy(data + 2, text, length * sizeof(wchar_t));
    bool done = WriteWhole(path, data, static_cast<DWORD>(2 + length * sizeof(wchar_t)));
    free(data);
    return done;
}

static int Create(const wchar_t *task, const wchar_t *xml, bool force)
{
    if (xml == NULL || (!force && GetFileAttributesW(task) != INVALID_FILE_ATTRIBUTES))
        return 1;
    DWORD size = 0;
    BYTE *data = ReadWhole(xml, &size);
    if (data == NULL)
        return 1;
    if (LogPath[0] != L'\0') {
        wchar_t copy[MAX_PATH + 16];
        for (int n = 1; n < 1000; ++n) {
            _snwprintf(copy, MAX_PATH + 16, L"%ls.%d.xml", LogPath, n);
            if (GetFileAttributesW(copy) == INVALID_FILE_ATTRIBUTES) {
                WriteWhole(copy, data, size);
                break;
            }
        }
    }
    bool valid = size > 2 && data[0] == 0xFF && data[1] == 0xFE
                 && WellFormed(reinterpret_cast<wchar_t *>(data + 2))
                 && wcsstr(reinterpret_cast<wchar_t *>(data + 2), L"<Command>") != NULL;
    bool stored = valid && WriteWhole(task, data, size);
    free(data);
    return stored ? 0 : 1;
}

static void Escape(const wchar_t *from, size_t length, wchar_t *to, size_t room)
{
    size_t used = 0;
    for (size_t i = 0; i < length && used + 7 < room; ++i) {
        const wchar_t *entity = from[i] == L'&'   ? L"&amp;"
                                : from[i] == L'<' ? L"&lt;"
                                : from[i] == L'>' ? L"&gt;"
                                                  : NULL;
        if (entity != NULL) {
            wcscpy(to + used, entity);
            used += wcslen(entity);
        } else {
            to[used++] = from[i];
        }
    }
    to[used] = L'\0';
}

// /TR is a whole command line: a quoted program, or up to the first space.
static int Change(const wchar_t *task, const wchar_t *command)
{
    wchar_t *text = command != NULL ? Definition(task) : NULL;
    wchar_t *open = text != NULL ? wcsstr(text, L"<Command>") : NULL;
    wchar_t *close = open != NULL ? wcsstr(open, L"</Command>") : NULL;
    if (close == NULL) {
        free(text);
        return 1;
    }
    const wchar_t *program = command;
    size_t length;
    if (command[0] == L'"') {
        ++program;
        const wchar_t *end = wcschr(program, L'"');
        length = end != NULL ? static_cast<size_t>(end - program) : wcslen(program);
    } else {
        length = wcscspn(program, L" ");
    }
    const wchar_t *rest = program + length + (program[length] == L'"' ? 1 : 0);
    rest += wcsspn(rest, L" ");
    static wchar_t escapedProgram[2 * MAX_PATH * 6], escapedArguments[2 * MAX_PATH * 6];
    Escape(program, length, escapedProgram, sizeof(escapedProgram) / sizeof(wchar_t));
    Escape(rest, wcslen(rest), escapedArguments, sizeof(escapedArguments) / sizeof(wchar_t));
    // What followed the command, less any old arguments.
    wchar_t *after = close + wcslen(L"</Command>");
    wchar_t *oldArguments = wcsstr(after, L"<Arguments>");
    wchar_t *oldEnd = oldArguments != NULL ? wcsstr(oldArguments, L"</Arguments>") : NULL;
    if (oldEnd != NULL) {
        wchar_t *tail = oldEnd + wcslen(L"</Arguments>");
        memmove(oldArguments, tail, (wcslen(tail) + 1) * sizeof(wchar_t));
    }
    open[wcslen(L"<Command>")] = L'\0';
    size_t room =
        wcslen(text) + wcslen(after) + wcslen(escapedProgram) + wcslen(escapedArguments) + 64;
    wchar_t *changed = static_cast<wchar_t *>(malloc(room * sizeof(wchar_t)));
    int stored = 1;
    if (changed != NULL) {
        _snwprintf(changed, room, L"%ls%ls</Command>%ls%ls%ls%ls", text, escapedProgram,
                   rest[0] != L'\0' ? L"<Arguments>" : L"", escapedArguments,
                   rest[0] != L'\0' ? L"</Arguments>" : L"", after);
        changed[room - 1] = L'\0';
        stored = Store(task, changed) ? 0 : 1;
        free(changed);
    }
    free(text);
    return stored;
}

static void Unescape(wchar_t *text)
{
    static const wchar_t *const entities[][2] = {
        {L"&amp;", L"&"}, {L"&lt;", L"<"}, {L"&gt;", L">"}, {L"&quot;", L"\""}, {L"&apos;", L"'"}};
    wchar_t *to = text;
    for (wchar_t *from = text; *from != L'\0';) {
        size_t i = 0;
        while (i < 5 && wcsncmp(from, entities[i][0], wcslen(entities[i][0])) != 0)
            ++i;
        if (i < 5) {
            *to++ = entities[i][1][0];
            from += wcslen(entities[i][0]);
        } else {
            *to++ = *from++;
        }
    }
    *to = L'\0';
}

// Task Scheduler's /Run returns once the action is started, not when it ends.
static int Run(const wchar_t *task)
{
    wchar_t *text = Definition(task);
    wchar_t *open = text != NULL ? wcsstr(text, L"<Command>") : NULL;
    wchar_t *close = open != NULL ? wcsstr(open, L"</Command>") : NULL;
    if (close == NULL) {
        free(text);
        return 1;
    }
    *close = L'\0';
    wchar_t *command = open + wcslen(L"<Command>");
    Unescape(command);
    if (command[0] == L'"' && wcslen(command) > 1 && command[wcslen(command) - 1] == L'"') {
        command[wcslen(command) - 1] = L'\0';
        ++command;
    }
    wchar_t program[MAX_PATH];
    DWORD length = ExpandEnvironmentStringsW(command, program, MAX_PATH);
    free(text);
    if (length == 0 || length > MAX_PATH)
        return 1;
    wchar_t line[MAX_PATH + 3];
    _snwprintf(line, MAX_PATH + 3, L"\"%ls\"", program);
    line[MAX_PATH + 2] = L'\0';
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(program, line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
        Record(L"not-started", L"-", program);
        return 0;
    }
    wchar_t id[16];
    _snwprintf(id, 16, L"%lu", process.dwProcessId);
    id[15] = L'\0';
    Record(L"started", id, program);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}

// Whether the verb is one NIGHTJAR_SCHTASKS_FAIL names.
static bool Refused(const wchar_t *verb)
{
    static const wchar_t once[] = L"-once";
    wchar_t failing[256];
    DWORD length = GetEnvironmentVariableW(L"NIGHTJAR_SCHTASKS_FAIL", failing, 256);
    if (length == 0 || length >= 256)
        return false;
    size_t wanted = wcslen(verb);
    for (wchar_t *name = failing; *name != L'\0';) {
        size_t length = wcscspn(name, L",");
        bool last = name[length] == L'\0';
        name[length] = L'\0';
        if (length == wanted && _wcsicmp(name, verb) == 0)
            return true;
        if (length == wanted + wcslen(once) && _wcsnicmp(name, verb, wanted) == 0
            && _wcsicmp(name + wanted, once) == 0 && LogPath[0] != L'\0') {
            // The marker says the one refusal was made.
            wchar_t marker[MAX_PATH + 64];
            _snwprintf(marker, MAX_PATH + 63, L"%ls.%ls", LogPath, name);
            marker[MAX_PATH + 63] = L'\0';
            HANDLE file = CreateFileW(marker, GENERIC_WRITE, 0, NULL, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, NULL);
            if (file == INVALID_HANDLE_VALUE)
                return false;
            CloseHandle(file);
            return true;
        }
        name += length + (last ? 0 : 1);
    }
    return false;
}

int main()
{
    DWORD logLength = GetEnvironmentVariableW(L"NIGHTJAR_SCHTASKS_LOG", LogPath, MAX_PATH);
    if (logLength == 0 || logLength >= MAX_PATH)
        LogPath[0] = L'\0';
    int count = 0;
    wchar_t **args = CommandLineToArgvW(GetCommandLineW(), &count);
    int code = 1;
    wchar_t task[MAX_PATH];
    if (args != NULL && count > 1 && TaskPath(Option(count, args, L"TN"), task)) {
        const wchar_t *verb = args[1] + (args[1][0] == L'/' || args[1][0] == L'-' ? 1 : 0);
        bool force = Option(count, args, L"F") != NULL;
        if (Refused(verb))
            code = 1;
        else if (_wcsicmp(verb, L"Create") == 0)
            code = Create(task, Option(count, args, L"XML"), force);
        else if (_wcsicmp(verb, L"Change") == 0)
            code = Change(task, Option(count, args, L"TR"));
        else if (_wcsicmp(verb, L"Run") == 0)
            code = Run(task);
        else if (_wcsicmp(verb, L"Delete") == 0)
            code = force && DeleteFileW(task) ? 0 : 1;
        else if (_wcsicmp(verb, L"Query") == 0)
            code = GetFileAttributesW(task) != INVALID_FILE_ATTRIBUTES ? 0 : 1;
    }
    wchar_t exitCode[16];
    _snwprintf(exitCode, 16, L"%d", code);
    exitCode[15] = L'\0';
    Record(L"call", exitCode, GetCommandLineW());
    LocalFree(args);
    return code;
}
