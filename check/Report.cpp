#include "Report.h"

#include <stdarg.h>
#include <stdio.h>

#include "JsonText.h"

namespace {

const WCHAR *const kResultNames[] = {L"PASS", L"FAIL", L"SKIP", L"WARN"};

} // namespace

CReport::CReport()
    : m_lines(),
      m_count(0),
      m_dropped(0),
      m_jsonMembers(NULL)
{
}

// NOLINTNEXTLINE(cert-dcl50-cpp): see the declaration.
void CReport::Add(const WCHAR *check, CheckResult result, const WCHAR *format, ...)
{
    if (m_count == kMaxLines) {
        ++m_dropped;
        return;
    }
    Line &line = m_lines[m_count++];
    line.check = check;
    line.result = result;
    va_list arguments = NULL;
    va_start(arguments, format);
    // Cut, never overrun: _vsnwprintf leaves no terminator when it cuts.
    _vsnwprintf(line.detail, kDetailLength - 1, format, arguments);
    va_end(arguments);
    line.detail[kDetailLength - 1] = L'\0';
}

int CReport::Failures() const
{
    int failures = m_dropped;
    for (int i = 0; i < m_count; ++i) {
        if (m_lines[i].result == CHECK_FAIL)
            ++failures;
    }
    return failures;
}

int CReport::Warnings() const
{
    int warnings = 0;
    for (int i = 0; i < m_count; ++i) {
        if (m_lines[i].result == CHECK_WARN)
            ++warnings;
    }
    return warnings;
}

BOOL CReport::GetLine(int index, CheckResult *result, const WCHAR **detail) const
{
    if (index < 0 || index >= m_count)
        return FALSE;
    *result = m_lines[index].result;
    *detail = m_lines[index].detail;
    return TRUE;
}

void CReport::AddJsonMembers(const WCHAR *members)
{
    m_jsonMembers = members;
}

BOOL CReport::Write(const WCHAR *text, BOOL json) const
{
    int length = lstrlenW(text);
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == NULL || output == INVALID_HANDLE_VALUE)
        return FALSE;
    DWORD mode = 0;
    DWORD written = 0;
    if (!json && GetConsoleMode(output, &mode))
        return WriteConsoleW(output, text, length, &written, NULL)
               && written == static_cast<DWORD>(length);
    // Redirected: in the code page the console shows and PowerShell reads
    // with; JSON is ASCII anyway.
    UINT codePage = json ? CP_UTF8 : GetConsoleOutputCP();
    if (codePage == 0)
        codePage = CP_OEMCP;
    char bytes[3 * kTextLength];
    int size = WideCharToMultiByte(codePage, 0, text, length, bytes, sizeof(bytes), NULL, NULL);
    return size > 0 && WriteFile(output, bytes, size, &written, NULL)
           && written == static_cast<DWORD>(size);
}

BOOL CReport::Print(BOOL json) const
{
    WCHAR text[kTextLength];
    int used = 0;
    BOOL written = TRUE;
    if (json) {
        _snwprintf(text, kTextLength - 1, L"{\"failures\":%d,\"warnings\":%d,\"checks\":[",
                   Failures(), Warnings());
        text[kTextLength - 1] = L'\0';
        written = Write(text, json);
    }
    for (int i = 0; i < m_count; ++i) {
        const Line &line = m_lines[i];
        used = 0;
        text[0] = L'\0';
        if (json) {
            AppendText(text, kTextLength, &used, i > 0 ? L",{\"check\":\"" : L"{\"check\":\"");
            AppendJsonString(text, kTextLength, &used, line.check);
            AppendText(text, kTextLength, &used, L"\",\"result\":\"");
            AppendText(text, kTextLength, &used, kResultNames[line.result]);
            AppendText(text, kTextLength, &used, L"\",\"detail\":\"");
            AppendJsonString(text, kTextLength, &used, line.detail);
            AppendText(text, kTextLength, &used, L"\"}");
        } else {
            AppendText(text, kTextLength, &used, kResultNames[line.result]);
            AppendText(text, kTextLength, &used, L" ");
            AppendText(text, kTextLength, &used, line.check);
            AppendText(text, kTextLength, &used, L": ");
            AppendText(text, kTextLength, &used, line.detail);
            AppendText(text, kTextLength, &used, L"\r\n");
        }
        written = Write(text, json) && written;
    }
    if (json && m_jsonMembers != NULL)
        written =
            Write(L"]", json) && Write(m_jsonMembers, json) && Write(L"}\r\n", json) && written;
    else if (json)
        written = Write(L"]}\r\n", json) && written;
    return written;
}
