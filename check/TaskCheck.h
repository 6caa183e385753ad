#pragma once

#include <windows.h>
#include <taskschd.h>

#include "Installation.h"
#include "Report.h"

// Reads the boot task through Task Scheduler's own interface and reports
// whether it will run the installed program as SYSTEM, elevated, at the next
// start: a boot trigger within its boundaries, the settings as shipped, and
// a last run that ended well.
class CTaskCheck
{
public:
    explicit CTaskCheck(const CInstallation *installation);
    ~CTaskCheck();

    // Adds the line "task". Expects the thread to be in a COM apartment.
    void Check(CReport *report);

private:
    BOOL OpenTask();
    BOOL ReadPrincipal();
    BOOL ReadTriggers();
    BOOL ReadBootTrigger(ITrigger *trigger, LONG index, WCHAR *reasons);
    BOOL ReadActions();
    BOOL ReadSettings();
    BOOL ReadState();
    // Judges one action's program against the installed one.
    void CheckProgram(const WCHAR *path);
    // Keeps the first failed call; TRUE when hr is a success.
    BOOL Succeeded(HRESULT hr, const WCHAR *call);
    // NOLINTNEXTLINE(cert-dcl50-cpp): printf-style, as the C runtime formats.
    void Note(WCHAR *list, const WCHAR *format, ...);
    void Release();

    const CInstallation *m_installation;
    ITaskService *m_service;
    ITaskFolder *m_folder;
    IRegisteredTask *m_task;
    ITaskDefinition *m_definition;
    const WCHAR *m_failedCall;
    HRESULT m_error;
    WCHAR m_problems[1024];
    WCHAR m_seen[1024];
};
