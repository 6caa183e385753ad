#pragma once

#include <windows.h>
#include <stdarg.h>

// PASS: confirmed. FAIL: will not wake, or not safe. SKIP: nothing of
// Nightjar's to look at. WARN: a limit on when it wakes, or what could not
// be confirmed but usually holds; it never counts as a failure.
enum CheckResult { CHECK_PASS, CHECK_FAIL, CHECK_SKIP, CHECK_WARN };

// How the report is printed: a line per check, one JSON object, or /fleet's
// one line.
enum ReportForm { REPORT_TEXT, REPORT_JSON, REPORT_FLEET };

// The check's lines, in the order they were found, printed once at the end
// as text, as one JSON object or as one line for a fleet.
class CReport
{
public:
    CReport();

    // One line; detail is a format for _vsnwprintf, cut to the line's room.
    // A printf-style list: the C runtime's formatting is all there is.
    // NOLINTNEXTLINE(cert-dcl50-cpp)
    void Add(const WCHAR *check, CheckResult result, const WCHAR *format, ...);
    // A line whose result comes later, kept in its place: a FAIL, "not
    // read", until Set fills it. Returns its index, -1 when it was dropped.
    int Hold(const WCHAR *check);
    // NOLINTNEXTLINE(cert-dcl50-cpp): see Add.
    void Set(int index, CheckResult result, const WCHAR *format, ...);
    int Failures() const;
    int Warnings() const;
    // Line index's result and detail; FALSE past the last line.
    BOOL GetLine(int index, CheckResult *result, const WCHAR **detail) const;
    // No line FAILs, and the line armedBy (the one that confirms the machine
    // is armed) PASSes or WARNs.
    BOOL Armed(const WCHAR *armedBy) const;
    // /fleet's line into line (CheckNames::kFleetLineLimit characters and a
    // terminator): "ARMED", "ARMED; warnings: <check>: <detail> | ..." or
    // "NOT ARMED: <check>: <detail> | ...", every character outside
    // printable ASCII as '?', cut to the limit with "...". Returns its length.
    int FleetLine(const WCHAR *armedBy, char *line) const;
    // TRUE when everything reached standard output.
    BOOL Print(ReportForm form, const WCHAR *armedBy) const;
    // More of the JSON object after "checks", each member after a comma;
    // the text must last until Print.
    void AddJsonMembers(const WCHAR *members);

private:
    enum { kMaxLines = 16, kDetailLength = 1024, kTextLength = 8 * 1024 };
    struct Line
    {
        const WCHAR *check;
        CheckResult result;
        WCHAR detail[kDetailLength];
    };

    void Fill(Line *line, CheckResult result, const WCHAR *format, va_list arguments);
    BOOL Write(const WCHAR *text, BOOL json) const;

    Line m_lines[kMaxLines];
    int m_count;
    int m_dropped;
    const WCHAR *m_jsonMembers;
};
