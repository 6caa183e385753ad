#include "ToolRun.h"

#include <stdio.h>

#include "CheckNames.h"
#include "ErrorText.h"
#include "PowercfgPath.h"

CToolRun::CToolRun()
    : m_output(NULL),
      m_process(NULL),
      m_bytes(),
      m_length(0),
      m_text(NULL),
      m_exitCode(0),
      m_commandLine(),
      m_failure()
{
}

CToolRun::~CToolRun()
{
    if (m_text != NULL)
        HeapFree(GetProcessHeap(), 0, m_text);
}

const WCHAR *CToolRun::Output() const
{
    return m_text != NULL ? m_text : L"";
}

DWORD CToolRun::ExitCode() const
{
    return m_exitCode;
}

const WCHAR *CToolRun::Failure() const
{
    return m_failure;
}

const WCHAR *CToolRun::CommandLine() const
{
    return m_commandLine;
}

void CToolRun::Fail(const WCHAR *call, DWORD error)
{
    WCHAR text[ERROR_TEXT_LENGTH];
    DescribeWin32Error(error, text);
    const int room = sizeof(m_failure) / sizeof(m_failure[0]);
    _snwprintf(m_failure, room - 1, L"%ls %ls: %ls", call, m_commandLine, text);
    m_failure[room - 1] = L'\0';
}

// The tool by its full path in the system directory, never by bare name,
// which is looked for beside the exe and in the current folder first.
BOOL CToolRun::Start(const WCHAR *parameters)
{
    WCHAR program[MAX_PATH];
    UINT length = PowercfgPath(program, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        Fail(L"GetSystemDirectoryW", length == 0 ? GetLastError() : ERROR_BUFFER_OVERFLOW);
        return FALSE;
    }
    const int room = sizeof(m_commandLine) / sizeof(m_commandLine[0]);
    _snwprintf(m_commandLine, room - 1, L"\"%ls\" %ls", program, parameters);
    m_commandLine[room - 1] = L'\0';

    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), NULL, TRUE};
    HANDLE readEnd = NULL;
    HANDLE writeEnd = NULL;
    if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) {
        Fail(L"CreatePipe", GetLastError());
        return FALSE;
    }
    // Only the tool's end goes to the tool.
    if (!SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0)) {
        Fail(L"SetHandleInformation", GetLastError());
        CloseHandle(writeEnd);
        CloseHandle(readEnd);
        return FALSE;
    }
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof(startup));
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    startup.hStdInput = NULL;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION started;
    ZeroMemory(&started, sizeof(started));
    BOOL created = CreateProcessW(program, m_commandLine, NULL, NULL, TRUE, CREATE_NO_WINDOW, NULL,
                                  NULL, &startup, &started);
    DWORD error = GetLastError();
    // The tool holds its own copy; the pipe then ends when the tool does.
    CloseHandle(writeEnd);
    if (!created) {
        Fail(L"CreateProcessW", error);
        CloseHandle(readEnd);
        return FALSE;
    }
    CloseHandle(started.hThread);
    m_output = readEnd;
    m_process = started.hProcess;
    return TRUE;
}

// Reads while the tool runs, so a full pipe never stalls it, until it has
// ended and its output is drained, or the run's time is up.
BOOL CToolRun::Collect(const CDeadline &deadline)
{
    BOOL ended = FALSE;
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(m_output, NULL, 0, NULL, &available, NULL)) {
            DWORD error = GetLastError();
            if (error != ERROR_BROKEN_PIPE) {
                Fail(L"PeekNamedPipe", error);
                return FALSE;
            }
            available = 0;
        }
        if (available > 0) {
            if (m_length + available > CheckNames::kToolOutputLimit) {
                const int room = sizeof(m_failure) / sizeof(m_failure[0]);
                _snwprintf(m_failure, room - 1, L"%ls printed more than %lu bytes", m_commandLine,
                           CheckNames::kToolOutputLimit);
                m_failure[room - 1] = L'\0';
                return FALSE;
            }
            DWORD read = 0;
            if (!ReadFile(m_output, m_bytes + m_length, available, &read, NULL)) {
                Fail(L"ReadFile", GetLastError());
                return FALSE;
            }
            m_length += read;
            continue;
        }
        if (ended)
            return TRUE;
        DWORD left = deadline.Remaining();
        DWORD waited = WaitForSingleObject(
            m_process, left < CheckNames::kToolPollMs ? left : CheckNames::kToolPollMs);
        if (waited == WAIT_OBJECT_0) {
            // One more look: what it wrote just before it ended.
            ended = TRUE;
        } else if (waited != WAIT_TIMEOUT) {
            Fail(L"WaitForSingleObject", GetLastError());
            return FALSE;
        } else if (left == 0) {
            const int room = sizeof(m_failure) / sizeof(m_failure[0]);
            _snwprintf(m_failure, room - 1, L"%ls did not end within the check's %lu s",
                       m_commandLine, CDeadline::Seconds());
            m_failure[room - 1] = L'\0';
            return FALSE;
        }
    }
}

// Console tools write in the OEM code page when redirected; some write
// UTF-16, which shows as a byte order mark or a zero after the first
// character.
BOOL CToolRun::Decode()
{
    HANDLE heap = GetProcessHeap();
    const BYTE *bytes = reinterpret_cast<const BYTE *>(m_bytes);
    BOOL wide = m_length >= 2 && m_length % 2 == 0
                && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] != 0 && bytes[1] == 0));
    DWORD characters = wide ? m_length / 2 : m_length;
    m_text = static_cast<WCHAR *>(HeapAlloc(heap, 0, (characters + 1) * sizeof(WCHAR)));
    if (m_text == NULL) {
        Fail(L"HeapAlloc", ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    if (wide) {
        CopyMemory(m_text, m_bytes, characters * sizeof(WCHAR));
        // The mark is no part of the first device's name.
        if (characters > 0 && m_text[0] == CheckNames::kByteOrderMark) {
            --characters;
            MoveMemory(m_text, m_text + 1, characters * sizeof(WCHAR));
        }
    } else if (characters > 0) {
        int converted = MultiByteToWideChar(CP_OEMCP, 0, m_bytes, static_cast<int>(m_length),
                                            m_text, static_cast<int>(characters));
        if (converted <= 0) {
            Fail(L"MultiByteToWideChar", GetLastError());
            return FALSE;
        }
        characters = static_cast<DWORD>(converted);
    }
    m_text[characters] = L'\0';
    return TRUE;
}

BOOL CToolRun::Run(const WCHAR *parameters, const CDeadline &deadline)
{
    if (m_text != NULL) {
        HeapFree(GetProcessHeap(), 0, m_text);
        m_text = NULL;
    }
    m_length = 0;
    m_exitCode = 0;
    m_failure[0] = L'\0';

    if (!Start(parameters))
        return FALSE;
    BOOL collected = Collect(deadline);
    if (!collected && WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT) {
        // Ours to end: a stuck query would otherwise outlive the check.
        WCHAR text[ERROR_TEXT_LENGTH + 32] = L"; it was stopped";
        if (!TerminateProcess(m_process, ERROR_TIMEOUT)) {
            lstrcpyW(text, L"; TerminateProcess: ");
            DescribeWin32Error(GetLastError(), text + lstrlenW(text));
        }
        const int used = lstrlenW(m_failure);
        const int room = sizeof(m_failure) / sizeof(m_failure[0]);
        _snwprintf(m_failure + used, room - 1 - used, L"%ls", text);
        m_failure[room - 1] = L'\0';
    } else if (collected && !GetExitCodeProcess(m_process, &m_exitCode)) {
        Fail(L"GetExitCodeProcess", GetLastError());
        collected = FALSE;
    }
    CloseHandle(m_process);
    CloseHandle(m_output);
    m_process = NULL;
    m_output = NULL;
    return collected && Decode();
}

BOOL CToolRun::NextLine(const WCHAR **at, const WCHAR **first, const WCHAR **last)
{
    const WCHAR *line = *at;
    if (*line == L'\0')
        return FALSE;
    const WCHAR *end = line;
    while (*end != L'\0' && *end != L'\r' && *end != L'\n')
        ++end;
    *first = line;
    *last = end;
    while (*first < *last && (**first == L' ' || **first == L'\t'))
        ++*first;
    while (*last > *first && ((*last)[-1] == L' ' || (*last)[-1] == L'\t'))
        --*last;
    *at = *end != L'\0' ? end + 1 : end;
    return TRUE;
}
