#pragma once

#include <windows.h>

// PASS: confirmed. FAIL: will not wake, or not safe. SKIP: nothing of
// Nightjar's to look at. WARN: a limit on when it wakes, or what could not
// be confirmed but usually holds; it never counts as a failure.
enum CheckResult { CHECK_PASS, CHECK_FAIL, CHECK_SKIP, CHECK_WARN };

// The check's lines, in the order they were found, printed once at the end
// as text or as one JSON object.
class CReport
{
public:
    CReport();

    // One line; detail is a format for _vsnwprintf, cut to the line's room.
    // A printf-style list: the C runtime's formatting is all there is.
    // NOLINTNEXTLINE(cert-dcl50-cpp)
    void Add(const WCHAR *check, CheckResult result, const WCHAR *format, ...);
    int Failures() const;
    int Warnings() const;
    // Line index's result and detail; FALSE past the last line.
    BOOL GetLine(int index, CheckResult *result, const WCHAR **detail) const;
    // TRUE when everything reached standard output.
    BOOL Print(BOOL json) const;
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

    BOOL Write(const WCHAR *text, BOOL json) const;

    Line m_lines[kMaxLines];
    int m_count;
    int m_dropped;
    const WCHAR *m_jsonMembers;
};
