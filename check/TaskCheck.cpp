#include "TaskCheck.h"

#include <sddl.h>
#include <stdarg.h>
#include <stdio.h>
#include <wchar.h>

#include "CheckNames.h"
#include "ErrorText.h"

namespace {

const WCHAR kCheck[] = L"task";
const int kListLength = 1024;

// The account the task runs as, by SID or by name, in any language.
BOOL IsLocalSystem(const WCHAR *account)
{
    if (account == NULL || account[0] == L'\0')
        return FALSE;
    BOOL system = FALSE;
    if ((account[0] == L'S' || account[0] == L's') && account[1] == L'-') {
        PSID sid = NULL;
        if (ConvertStringSidToSidW(account, &sid)) {
            system = IsWellKnownSid(sid, WinLocalSystemSid);
            LocalFree(sid);
        }
        return system;
    }
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof(sid);
    WCHAR domain[256];
    DWORD domainLength = 256;
    SID_NAME_USE use = SidTypeUnknown;
    if (LookupAccountNameW(NULL, account, sid, &sidSize, domain, &domainLength, &use))
        system = IsWellKnownSid(sid, WinLocalSystemSid);
    return system;
}

// The program of a command, without the quotes around it and with the
// environment's variables (%ProgramFiles% in the package's definition) put in.
BOOL ProgramOfCommand(const WCHAR *command, WCHAR *program)
{
    WCHAR unquoted[MAX_PATH];
    int length = lstrlenW(command);
    if (length >= 2 && command[0] == L'"' && command[length - 1] == L'"') {
        ++command;
        length -= 2;
    }
    if (length <= 0 || length >= MAX_PATH)
        return FALSE;
    CopyMemory(unquoted, command, length * sizeof(WCHAR));
    unquoted[length] = L'\0';
    DWORD expanded = ExpandEnvironmentStringsW(unquoted, program, MAX_PATH);
    return expanded > 0 && expanded <= MAX_PATH;
}

// Reads "count" digits into *value; FALSE when one is not a digit.
BOOL ReadDigits(const WCHAR **text, int count, WORD *value)
{
    *value = 0;
    for (int i = 0; i < count; ++i, ++*text) {
        if (**text < L'0' || **text > L'9')
            return FALSE;
        *value = static_cast<WORD>(*value * 10 + (**text - L'0'));
    }
    return TRUE;
}

// A trigger's boundary, "YYYY-MM-DDTHH:MM:SS" with optional fractions of a
// second, then "Z", an offset "+HH:MM" or "-HH:MM", or nothing for the
// computer's local time
// (https://learn.microsoft.com/windows/win32/api/taskschd/nf-taskschd-itrigger-get_startboundary),
// as a time in UTC.
BOOL ReadBoundary(const WCHAR *text, FILETIME *utc)
{
    SYSTEMTIME time;
    ZeroMemory(&time, sizeof(time));
    BOOL read = ReadDigits(&text, 4, &time.wYear) && *text++ == L'-'
                && ReadDigits(&text, 2, &time.wMonth) && *text++ == L'-'
                && ReadDigits(&text, 2, &time.wDay) && *text++ == L'T'
                && ReadDigits(&text, 2, &time.wHour) && *text++ == L':'
                && ReadDigits(&text, 2, &time.wMinute) && *text++ == L':'
                && ReadDigits(&text, 2, &time.wSecond);
    if (!read)
        return FALSE;
    if (*text == L'.') {
        ++text;
        while (*text >= L'0' && *text <= L'9')
            ++text;
    }
    if (*text == L'\0') {
        SYSTEMTIME universal;
        return TzSpecificLocalTimeToSystemTime(NULL, &time, &universal)
               && SystemTimeToFileTime(&universal, utc);
    }
    LONGLONG offsetMinutes = 0;
    if (*text == L'Z') {
        ++text;
    } else if (*text == L'+' || *text == L'-') {
        LONGLONG sign = *text++ == L'-' ? -1 : 1;
        WORD hours = 0;
        WORD minutes = 0;
        if (!ReadDigits(&text, 2, &hours) || *text++ != L':' || !ReadDigits(&text, 2, &minutes)
            || hours > 14 || minutes > 59)
            return FALSE;
        offsetMinutes = sign * (hours * 60 + minutes);
    }
    if (*text != L'\0' || !SystemTimeToFileTime(&time, utc))
        return FALSE;
    ULARGE_INTEGER ticks;
    ticks.LowPart = utc->dwLowDateTime;
    ticks.HighPart = utc->dwHighDateTime;
    // The written time is ahead of UTC by the offset.
    ticks.QuadPart -= static_cast<ULONGLONG>(offsetMinutes * 60 * 10000000LL);
    utc->dwLowDateTime = ticks.LowPart;
    utc->dwHighDateTime = ticks.HighPart;
    return TRUE;
}

// An ISO 8601 duration, "PT10M" and the like: a "P", then numbers and the
// letters of their units. *limited is FALSE for none and for a duration of
// nothing at all, which Task Scheduler both reads as no limit
// (https://learn.microsoft.com/windows/win32/taskschd/tasksettings-executiontimelimit).
BOOL ReadTimeLimit(const WCHAR *text, BOOL *limited)
{
    *limited = FALSE;
    if (text == NULL || text[0] == L'\0')
        return TRUE;
    if (text[0] != L'P')
        return FALSE;
    BOOL digits = FALSE;
    for (++text; *text != L'\0'; ++text) {
        if (*text >= L'0' && *text <= L'9') {
            digits = TRUE;
            *limited = *limited || *text != L'0';
        } else if (wcschr(L".TYMWDHS", *text) == NULL) {
            return FALSE;
        }
    }
    return digits;
}

// "2026-12-14 12:00:00" in the computer's local time.
BOOL FormatLocalTime(DATE date, WCHAR *text, int size)
{
    SYSTEMTIME time;
    if (date == 0 || !VariantTimeToSystemTime(date, &time))
        return FALSE;
    _snwprintf(text, size - 1, L"%04u-%02u-%02u %02u:%02u:%02u", time.wYear, time.wMonth, time.wDay,
               time.wHour, time.wMinute, time.wSecond);
    text[size - 1] = L'\0';
    return TRUE;
}

// A last result in words: the program's own exit code, or Task
// Scheduler's or the system's code.
void DescribeTaskResult(LONG result, WCHAR *text)
{
    if (result > 0 && result < 0x10000) {
        _snwprintf(text, ERROR_TEXT_LENGTH - 1, L"%ld (the program's exit code)", result);
        text[ERROR_TEXT_LENGTH - 1] = L'\0';
        return;
    }
    DescribeHresult(result, text);
}

} // namespace

CTaskCheck::CTaskCheck(const CInstallation *installation)
    : m_installation(installation),
      m_service(NULL),
      m_folder(NULL),
      m_task(NULL),
      m_definition(NULL),
      m_failedCall(NULL),
      m_error(S_OK),
      m_problems(),
      m_seen()
{
}

CTaskCheck::~CTaskCheck()
{
    Release();
}

void CTaskCheck::Release()
{
    if (m_definition != NULL)
        m_definition->Release();
    if (m_task != NULL)
        m_task->Release();
    if (m_folder != NULL)
        m_folder->Release();
    if (m_service != NULL)
        m_service->Release();
    m_definition = NULL;
    m_task = NULL;
    m_folder = NULL;
    m_service = NULL;
}

BOOL CTaskCheck::Succeeded(HRESULT hr, const WCHAR *call)
{
    if (hr >= 0)
        return TRUE;
    if (m_failedCall == NULL) {
        m_failedCall = call;
        m_error = hr;
    }
    return FALSE;
}

// NOLINTNEXTLINE(cert-dcl50-cpp): see the declaration.
void CTaskCheck::Note(WCHAR *list, const WCHAR *format, ...)
{
    int used = lstrlenW(list);
    if (used > 0 && used < kListLength - 3) {
        lstrcpyW(list + used, L", ");
        used += 2;
    }
    va_list arguments = NULL;
    va_start(arguments, format);
    _vsnwprintf(list + used, kListLength - 1 - used, format, arguments);
    va_end(arguments);
    list[kListLength - 1] = L'\0';
}

BOOL CTaskCheck::OpenTask()
{
    HRESULT hr =
        CoCreateInstance(CheckNames::kTaskSchedulerClass, NULL, CLSCTX_INPROC_SERVER,
                         CheckNames::kTaskServiceInterface, reinterpret_cast<void **>(&m_service));
    if (!Succeeded(hr, L"CoCreateInstance(TaskScheduler)"))
        return FALSE;
    // Empty: this computer, the caller's own account.
    VARIANT none;
    VariantInit(&none);
    if (!Succeeded(m_service->Connect(none, none, none, none), L"ITaskService::Connect"))
        return FALSE;
    BSTR folderName = SysAllocString(CheckNames::kTaskFolder);
    hr = folderName != NULL ? m_service->GetFolder(folderName, &m_folder) : E_OUTOFMEMORY;
    SysFreeString(folderName);
    if (!Succeeded(hr, L"ITaskService::GetFolder(\\)"))
        return FALSE;
    BSTR taskName = SysAllocString(CheckNames::kTaskName);
    hr = taskName != NULL ? m_folder->GetTask(taskName, &m_task) : E_OUTOFMEMORY;
    SysFreeString(taskName);
    if (!Succeeded(hr, L"ITaskFolder::GetTask(Nightjar)"))
        return FALSE;
    return Succeeded(m_task->get_Definition(&m_definition), L"IRegisteredTask::get_Definition");
}

BOOL CTaskCheck::ReadPrincipal()
{
    IPrincipal *principal = NULL;
    BSTR user = NULL;
    TASK_RUNLEVEL_TYPE level = TASK_RUNLEVEL_LUA;
    BOOL read =
        Succeeded(m_definition->get_Principal(&principal), L"ITaskDefinition::get_Principal")
        && Succeeded(principal->get_UserId(&user), L"IPrincipal::get_UserId")
        && Succeeded(principal->get_RunLevel(&level), L"IPrincipal::get_RunLevel");
    if (read) {
        if (IsLocalSystem(user))
            Note(m_seen, L"as SYSTEM");
        else
            Note(m_problems, L"runs as \"%ls\", not SYSTEM", user != NULL ? user : L"");
        if (level == TASK_RUNLEVEL_HIGHEST)
            Note(m_seen, L"highest run level");
        else
            Note(m_problems, L"not at the highest run level");
    }
    SysFreeString(user);
    if (principal != NULL)
        principal->Release();
    return read;
}

// One boot trigger: TRUE when it will start the task at the next start;
// otherwise why not goes to *reasons.
BOOL CTaskCheck::ReadBootTrigger(ITrigger *trigger, LONG index, WCHAR *reasons)
{
    VARIANT_BOOL enabled = VARIANT_FALSE;
    BSTR start = NULL;
    BSTR end = NULL;
    BOOL read = Succeeded(trigger->get_Enabled(&enabled), L"ITrigger::get_Enabled")
                && Succeeded(trigger->get_StartBoundary(&start), L"ITrigger::get_StartBoundary")
                && Succeeded(trigger->get_EndBoundary(&end), L"ITrigger::get_EndBoundary");
    BOOL starts = read;
    if (read) {
        FILETIME now;
        FILETIME boundary;
        GetSystemTimeAsFileTime(&now);
        if (enabled == VARIANT_FALSE) {
            Note(reasons, L"boot trigger %ld is disabled", index);
            starts = FALSE;
        }
        if (start != NULL && start[0] != L'\0') {
            if (!ReadBoundary(start, &boundary)) {
                Note(reasons, L"boot trigger %ld starts at \"%ls\", which is not a time", index,
                     start);
                starts = FALSE;
            } else if (CompareFileTime(&boundary, &now) > 0) {
                Note(reasons, L"boot trigger %ld starts only at %ls", index, start);
                starts = FALSE;
            }
        }
        if (end != NULL && end[0] != L'\0') {
            if (!ReadBoundary(end, &boundary)) {
                Note(reasons, L"boot trigger %ld ends at \"%ls\", which is not a time", index, end);
                starts = FALSE;
            } else if (CompareFileTime(&boundary, &now) <= 0) {
                Note(reasons, L"boot trigger %ld ended at %ls", index, end);
                starts = FALSE;
            }
        }
    }
    SysFreeString(end);
    SysFreeString(start);
    return starts;
}

BOOL CTaskCheck::ReadTriggers()
{
    ITriggerCollection *triggers = NULL;
    LONG count = 0;
    BOOL read = Succeeded(m_definition->get_Triggers(&triggers), L"ITaskDefinition::get_Triggers")
                && Succeeded(triggers->get_Count(&count), L"ITriggerCollection::get_Count");
    BOOL atBoot = FALSE;
    LONG bootTriggers = 0;
    WCHAR reasons[kListLength] = L"";
    for (LONG i = 1; read && i <= count; ++i) {
        ITrigger *trigger = NULL;
        TASK_TRIGGER_TYPE2 type = TASK_TRIGGER_EVENT;
        read = Succeeded(triggers->get_Item(i, &trigger), L"ITriggerCollection::get_Item")
               && Succeeded(trigger->get_Type(&type), L"ITrigger::get_Type");
        if (read && type == TASK_TRIGGER_BOOT) {
            ++bootTriggers;
            atBoot = ReadBootTrigger(trigger, i, reasons) || atBoot;
            read = m_failedCall == NULL;
        }
        if (trigger != NULL)
            trigger->Release();
    }
    if (read) {
        if (atBoot)
            Note(m_seen, L"at boot");
        else if (bootTriggers == 0)
            Note(m_problems, L"no boot trigger among its %ld", count);
        else
            Note(m_problems, L"%ls", reasons);
    }
    if (triggers != NULL)
        triggers->Release();
    return read;
}

void CTaskCheck::CheckProgram(const WCHAR *path)
{
    WCHAR program[MAX_PATH];
    if (!ProgramOfCommand(path, program)) {
        Note(m_problems, L"runs \"%ls\", which cannot be read as a program", path);
    } else if (!m_installation->HasFolder()) {
        Note(m_problems,
             L"runs %ls, but the install folder is unknown: cannot tell which program "
             L"it should run",
             program);
    } else if (CompareStringOrdinal(program, -1, m_installation->Program(), -1, TRUE)
               != CSTR_EQUAL) {
        Note(m_problems, L"runs %ls, not %ls", program, m_installation->Program());
    } else {
        Note(m_seen, L"runs %ls", program);
    }
}

// Every action must start the installed program: an extra one would run
// something else as SYSTEM at every start.
BOOL CTaskCheck::ReadActions()
{
    IActionCollection *actions = NULL;
    LONG count = 0;
    BOOL read = Succeeded(m_definition->get_Actions(&actions), L"ITaskDefinition::get_Actions")
                && Succeeded(actions->get_Count(&count), L"IActionCollection::get_Count");
    if (read && count == 0)
        Note(m_problems, L"no action");
    for (LONG i = 1; read && i <= count; ++i) {
        IAction *action = NULL;
        IExecAction *exec = NULL;
        TASK_ACTION_TYPE type = TASK_ACTION_EXEC;
        BSTR path = NULL;
        read = Succeeded(actions->get_Item(i, &action), L"IActionCollection::get_Item")
               && Succeeded(action->get_Type(&type), L"IAction::get_Type");
        if (read && type != TASK_ACTION_EXEC) {
            Note(m_problems, L"action %ld starts no program", i);
        } else if (read) {
            read = Succeeded(action->QueryInterface(CheckNames::kExecActionInterface,
                                                    reinterpret_cast<void **>(&exec)),
                             L"IAction::QueryInterface(IExecAction)")
                   && Succeeded(exec->get_Path(&path), L"IExecAction::get_Path");
            if (read)
                CheckProgram(path != NULL ? path : L"");
        }
        SysFreeString(path);
        if (exec != NULL)
            exec->Release();
        if (action != NULL)
            action->Release();
    }
    if (actions != NULL)
        actions->Release();
    return read;
}

// The settings as the package ships them: the defaults would keep it from
// starting on battery, or stop it there, and no limit would let a hung run
// hold the task for ever.
BOOL CTaskCheck::ReadSettings()
{
    ITaskSettings *settings = NULL;
    VARIANT_BOOL noStartOnBattery = VARIANT_TRUE;
    VARIANT_BOOL stopOnBattery = VARIANT_TRUE;
    VARIANT_BOOL onlyIfIdle = VARIANT_TRUE;
    VARIANT_BOOL onlyIfNetwork = VARIANT_TRUE;
    BSTR limit = NULL;
    BOOL read =
        Succeeded(m_definition->get_Settings(&settings), L"ITaskDefinition::get_Settings")
        && Succeeded(settings->get_DisallowStartIfOnBatteries(&noStartOnBattery),
                     L"ITaskSettings::get_DisallowStartIfOnBatteries")
        && Succeeded(settings->get_StopIfGoingOnBatteries(&stopOnBattery),
                     L"ITaskSettings::get_StopIfGoingOnBatteries")
        && Succeeded(settings->get_RunOnlyIfIdle(&onlyIfIdle), L"ITaskSettings::get_RunOnlyIfIdle")
        && Succeeded(settings->get_RunOnlyIfNetworkAvailable(&onlyIfNetwork),
                     L"ITaskSettings::get_RunOnlyIfNetworkAvailable")
        && Succeeded(settings->get_ExecutionTimeLimit(&limit),
                     L"ITaskSettings::get_ExecutionTimeLimit");
    if (read) {
        if (noStartOnBattery != VARIANT_FALSE)
            Note(m_problems, L"does not start on battery");
        if (stopOnBattery != VARIANT_FALSE)
            Note(m_problems, L"stops when going on battery");
        if (noStartOnBattery == VARIANT_FALSE && stopOnBattery == VARIANT_FALSE)
            Note(m_seen, L"runs on battery");
        if (onlyIfIdle != VARIANT_FALSE)
            Note(m_problems, L"starts only when the computer is idle");
        if (onlyIfNetwork != VARIANT_FALSE)
            Note(m_problems, L"starts only when a network is available");
        BOOL limited = FALSE;
        const WCHAR *shown = limit != NULL ? limit : L"";
        if (!ReadTimeLimit(limit, &limited))
            Note(m_problems, L"time limit \"%ls\" is not a duration", shown);
        else if (!limited)
            Note(m_problems, L"no time limit (\"%ls\")", shown);
        else
            Note(m_seen, L"time limit %ls", shown);
    }
    SysFreeString(limit);
    if (settings != NULL)
        settings->Release();
    return read;
}

BOOL CTaskCheck::ReadState()
{
    VARIANT_BOOL enabled = VARIANT_FALSE;
    DATE lastRun = 0;
    LONG lastResult = 0;
    BOOL read = Succeeded(m_task->get_Enabled(&enabled), L"IRegisteredTask::get_Enabled")
                && Succeeded(m_task->get_LastRunTime(&lastRun), L"IRegisteredTask::get_LastRunTime")
                && Succeeded(m_task->get_LastTaskResult(&lastResult),
                             L"IRegisteredTask::get_LastTaskResult");
    if (!read)
        return FALSE;
    if (enabled == VARIANT_FALSE)
        Note(m_problems, L"disabled");
    // Only a run that ended well shows the task starts Nightjar at all: any
    // other result, an exit code, a run still going or ended by a user, an
    // error, is a FAIL.
    WCHAR time[32];
    WCHAR result[ERROR_TEXT_LENGTH];
    DescribeTaskResult(lastResult, result);
    if (lastResult == CheckNames::kTaskHasNotRun || !FormatLocalTime(lastRun, time, 32))
        Note(m_problems, L"has never run: result %ls", result);
    else if (lastResult != 0)
        Note(m_problems, L"last run %ls local time, result %ls", time, result);
    else
        Note(m_seen, L"last run %ls local time, result 0", time);
    return TRUE;
}

void CTaskCheck::Check(CReport *report)
{
    BOOL read = OpenTask() && ReadPrincipal() && ReadTriggers() && ReadActions() && ReadSettings()
                && ReadState();
    Release();
    if (!read) {
        WCHAR text[ERROR_TEXT_LENGTH];
        DescribeHresult(m_error, text);
        report->Add(kCheck, CHECK_FAIL, L"%ls: %ls", m_failedCall, text);
    } else if (m_problems[0] != L'\0') {
        report->Add(kCheck, CHECK_FAIL, L"\\%ls %ls; seen: %ls", CheckNames::kTaskName, m_problems,
                    m_seen);
    } else {
        report->Add(kCheck, CHECK_PASS, L"\\%ls %ls", CheckNames::kTaskName, m_seen);
    }
}
