#include "TaskCheck.h"

#include <sddl.h>
#include <stdarg.h>
#include <stdio.h>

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

BOOL CTaskCheck::ReadTriggers()
{
    ITriggerCollection *triggers = NULL;
    LONG count = 0;
    BOOL read = Succeeded(m_definition->get_Triggers(&triggers), L"ITaskDefinition::get_Triggers")
                && Succeeded(triggers->get_Count(&count), L"ITriggerCollection::get_Count");
    BOOL atBoot = FALSE;
    for (LONG i = 1; read && i <= count; ++i) {
        ITrigger *trigger = NULL;
        TASK_TRIGGER_TYPE2 type = TASK_TRIGGER_EVENT;
        VARIANT_BOOL enabled = VARIANT_FALSE;
        read = Succeeded(triggers->get_Item(i, &trigger), L"ITriggerCollection::get_Item")
               && Succeeded(trigger->get_Type(&type), L"ITrigger::get_Type")
               && Succeeded(trigger->get_Enabled(&enabled), L"ITrigger::get_Enabled");
        atBoot = atBoot || (read && type == TASK_TRIGGER_BOOT && enabled != VARIANT_FALSE);
        if (trigger != NULL)
            trigger->Release();
    }
    if (read) {
        if (atBoot)
            Note(m_seen, L"at boot");
        else
            Note(m_problems, L"no enabled boot trigger among its %ld", count);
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
        Note(m_seen, L"runs %ls (not compared: the install folder is unknown)", program);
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
    SYSTEMTIME time;
    if (lastResult == CheckNames::kTaskHasNotRun || lastRun == 0
        || !VariantTimeToSystemTime(lastRun, &time)) {
        Note(m_seen, L"not run yet (result 0x%08lX)", static_cast<unsigned long>(lastResult));
    } else {
        Note(m_seen, L"last run %04u-%02u-%02u %02u:%02u:%02u local time, result 0x%08lX",
             time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond,
             static_cast<unsigned long>(lastResult));
    }
    return TRUE;
}

void CTaskCheck::Check(CReport *report)
{
    BOOL read = OpenTask() && ReadPrincipal() && ReadTriggers() && ReadActions() && ReadState();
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
