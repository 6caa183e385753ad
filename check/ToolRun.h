#pragma once

#include <windows.h>

#include "Deadline.h"

// Runs powercfg from the system directory, hidden, and keeps what it
// printed, within the time left to the run's deadline.
class CToolRun
{
public:
    CToolRun();
    ~CToolRun();

    // TRUE when the tool ran to its end before the deadline and its output
    // fit; otherwise Failure() says what went wrong.
    BOOL Run(const WCHAR *parameters, const CDeadline &deadline);

    // What it printed, as text; valid until the next Run.
    const WCHAR *Output() const;
    DWORD ExitCode() const;
    // The failed call and its error, or what the tool did wrong.
    const WCHAR *Failure() const;
    const WCHAR *CommandLine() const;

    // The line of the output at *at, without the blanks around it, as
    // [*first, *last); *at moves past it. FALSE once the output has ended.
    static BOOL NextLine(const WCHAR **at, const WCHAR **first, const WCHAR **last);

private:
    BOOL Start(const WCHAR *parameters);
    BOOL Collect(const CDeadline &deadline);
    BOOL Decode();
    void Fail(const WCHAR *call, DWORD error);

    HANDLE m_output;
    HANDLE m_process;
    char m_bytes[64 * 1024];
    DWORD m_length;
    WCHAR *m_text;
    DWORD m_exitCode;
    WCHAR m_commandLine[MAX_PATH + 64];
    WCHAR m_failure[MAX_PATH + 320];
};
