#include "Report.h"

#include <stdarg.h>
#include <stdio.h>

#include "CheckNames.h"
#include "JsonText.h"

namespace {

const WCHAR *const kResultNames[] = {L"PASS", L"FAIL", L"SKIP", L"WARN"};

// /fleet's line: printable ASCII alone, so no code page and no control
// character reaches the script that reads it; what does not fit is cut
// and ends in "...".
class CFleetWriter
{
public:
    explicit CFleetWriter(char *line)
        : m_line(line),
          m_used(0),
          m_cut(FALSE)
    {
    }

    void Put(const WCHAR *text)
    {
        for (; *text != L'\0' && !m_cut; ++text) {
            // A character beyond the first 65536 is one '?', not two.
            if (*text >= 0xD800 && *text <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF)
                ++text;
            if (m_used == CheckNames::kFleetLineLimit) {
                m_cut = TRUE;
                break;
            }
            m_line[m_used++] = *text >= 0x20 && *text <= 0x7E ? static_cast<char>(*text) : '?';
        }
    }

    int End()
    {
        if (m_cut) {
            m_used = CheckNames::kFleetLineLimit - 3;
            m_line[m_used++] = '.';
            m_line[m_used++] = '.';
            m_line[m_used++] = '.';
        }
        m_line[m_used] = '\0';
        return m_used;
    }

private:
    char *m_line;
    int m_used;
    BOOL m_cut;
};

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
    va_list arguments = NULL;
    va_start(arguments, format);
    Fill(&line, result, format, arguments);
    va_end(arguments);
}

int CReport::Hold(const WCHAR *check)
{
    if (m_count == kMaxLines) {
        ++m_dropped;
        return -1;
    }
    Add(check, CHECK_FAIL, L"not read");
    return m_count - 1;
}

// NOLINTNEXTLINE(cert-dcl50-cpp): see the declaration.
void CReport::Set(int index, CheckResult result, const WCHAR *format, ...)
{
    // A held line that was dropped is counted as a failure already.
    if (index < 0 || index >= m_count)
        return;
    va_list arguments = NULL;
    va_start(arguments, format);
    Fill(&m_lines[index], result, format, arguments);
    va_end(arguments);
}

void CReport::Fill(Line *line, CheckResult result, const WCHAR *format, va_list arguments)
{
    line->result = result;
    // Cut, never overrun: _vsnwprintf leaves no terminator when it cuts.
    _vsnwprintf(line->detail, kDetailLength - 1, format, arguments);
    line->detail[kDetailLength - 1] = L'\0';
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

BOOL CReport::Armed(const WCHAR *armedBy) const
{
    if (Failures() > 0)
        return FALSE;
    for (int i = 0; i < m_count; ++i) {
        if (lstrcmpW(m_lines[i].check, armedBy) == 0)
            return m_lines[i].result == CHECK_PASS || m_lines[i].result == CHECK_WARN;
    }
    return FALSE;
}

int CReport::FleetLine(const WCHAR *armedBy, char *line) const
{
    CFleetWriter writer(line);
    BOOL armed = Armed(armedBy);
    // Armed, the warnings are shown; not, the failures, or else why the
    // line that confirms it did not.
    CheckResult shown = armed ? CHECK_WARN : CHECK_FAIL;
    BOOL any = FALSE;
    if (armed)
        writer.Put(Warnings() > 0 ? L"ARMED; warnings: " : L"ARMED");
    else
        writer.Put(L"NOT ARMED: ");
    for (int i = 0; i < m_count; ++i) {
        const Line &entry = m_lines[i];
        BOOL confirming = !armed && Failures() == 0 && lstrcmpW(entry.check, armedBy) == 0;
        if (entry.result != shown && !confirming)
            continue;
        if (any)
            writer.Put(L" | ");
        writer.Put(entry.check);
        writer.Put(L": ");
        writer.Put(entry.detail);
        any = TRUE;
    }
    if (!armed && m_dropped > 0) {
        WCHAR text[64];
        _snwprintf(text, 63, L"%lsreport: %d lines did not fit", any ? L" | " : L"", m_dropped);
        text[63] = L'\0';
        writer.Put(text);
        any = TRUE;
    }
    if (!armed && !any) {
        writer.Put(armedBy);
        writer.Put(L": no such line");
    }
    return writer.End();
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

BOOL CReport::Print(ReportForm form, const WCHAR *armedBy) const
{
    if (form == REPORT_FLEET) {
        char line[CheckNames::kFleetLineLimit + 3];
        int length = FleetLine(armedBy, line);
        line[length++] = '\r';
        line[length++] = '\n';
        HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
        DWORD written = 0;
        return output != NULL && output != INVALID_HANDLE_VALUE
               && WriteFile(output, line, length, &written, NULL)
               && written == static_cast<DWORD>(length);
    }
    BOOL json = form == REPORT_JSON;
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
