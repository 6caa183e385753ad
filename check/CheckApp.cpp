#include "CheckApp.h"

#include <windows.h>
#include <shellapi.h>
#include <stdio.h>

#include "CheckNames.h"
#include "DriverWakeCheck.h"
#include "ErrorText.h"
#include "FastStartupCheck.h"
#include "Inventory.h"
#include "LastWakeCheck.h"
#include "MagicPacketCheck.h"
#include "PermissionCheck.h"
#include "WakeCheck.h"
#include "WmiSession.h"

namespace {

const WCHAR kTaskCheck[] = L"task";
// What only the package's install can pass; /portable skips them.
const WCHAR *const kInstallOnlyChecks[] = {
    L"install-folder",     L"program",           L"version-value",      L"task",
    L"permissions-folder", L"permissions-chain", L"permissions-program"};

// Placeholders: the deadline in seconds, /fleet's limit, the usage exit code.
const WCHAR kUsage[] =
    L"NightjarCheck.exe [/json | /fleet] [/portable]\r\n"
    L"NightjarCheck.exe /? | /help\r\n"
    L"\r\n"
    L"Reads, and changes nothing, whether Nightjar armed this computer. Run it\r\n"
    L"elevated: in an administrator's command prompt, or as SYSTEM.\r\n"
    L"\r\n"
    L"It prints one line per check, PASS, FAIL, SKIP or WARN with what it saw:\r\n"
    L"  install-folder, program, version-value, task, permissions-folder,\r\n"
    L"  permissions-chain, permissions-program, wake-armed, magic-packet-only,\r\n"
    L"  driver-wake, fast-startup, last-wake\r\n"
    L"The exit code is the number of FAILs. The whole run ends within %lu s:\r\n"
    L"a reading not done by then is a FAIL that names it.\r\n"
    L"\r\n"
    L"  /json      the same lines as one JSON object, in ASCII.\r\n"
    L"  /fleet     one ASCII line of at most %d characters, for a fleet's script:\r\n"
    L"             ARMED, or \"ARMED; warnings: <check>: <detail> | ...\", exit\r\n"
    L"             code 0, when no line FAILs and wake-armed PASSes; otherwise\r\n"
    L"             \"NOT ARMED: <check>: <detail> | ...\", exit code 1.\r\n"
    L"  /portable  for a machine armed by running Nightjar.exe from the zip, not\r\n"
    L"             by the package: the lines only an install can pass\r\n"
    L"             (install-folder, program, version-value, task and the three\r\n"
    L"             permissions lines) are SKIP.\r\n"
    L"  /?, /help  this text, exit code 0.\r\n"
    L"/portable goes with either /json or /fleet; /json and /fleet do not go\r\n"
    L"together. A switch not understood is named, with exit code %d.\r\n";

// To the console as it is; redirected, in the ANSI code page (the text is
// ASCII but for what a user typed).
void WriteText(DWORD stream, const WCHAR *text)
{
    HANDLE handle = GetStdHandle(stream);
    DWORD written = 0;
    DWORD mode = 0;
    if (handle == NULL || handle == INVALID_HANDLE_VALUE)
        return;
    int length = lstrlenW(text);
    if (GetConsoleMode(handle, &mode)) {
        WriteConsoleW(handle, text, length, &written, NULL);
        return;
    }
    char bytes[4096];
    int size = WideCharToMultiByte(CP_ACP, 0, text, length, bytes, sizeof(bytes), NULL, NULL);
    if (size > 0)
        WriteFile(handle, bytes, size, &written, NULL);
}

void WriteUsage(DWORD stream)
{
    WCHAR text[2048];
    _snwprintf(text, 2047, kUsage, CDeadline::Seconds(), CheckNames::kFleetLineLimit,
               CheckNames::kUsageExitCode);
    text[2047] = L'\0';
    WriteText(stream, text);
}

// "/name" or "-name", whatever its case.
BOOL IsSwitch(const WCHAR *argument, const WCHAR *name)
{
    return (argument[0] == L'/' || argument[0] == L'-')
           && CompareStringOrdinal(argument + 1, -1, name, -1, TRUE) == CSTR_EQUAL;
}

} // namespace

CCheckApp::CCheckApp()
    : CWinApp(NULL),
      m_commandError(),
      m_exitCode(0),
      m_comFailure()
{
}

CCheckApp::~CCheckApp()
{
}

BOOL CCheckApp::ReadCommandLine(Switches *switches)
{
    switches->form = REPORT_TEXT;
    switches->portable = FALSE;
    switches->help = FALSE;
    const int room = sizeof(m_commandError) / sizeof(m_commandError[0]);
    m_commandError[0] = L'\0';
    int count = 0;
    WCHAR **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == NULL) {
        WCHAR text[ERROR_TEXT_LENGTH];
        DescribeWin32Error(GetLastError(), text);
        _snwprintf(m_commandError, room - 1, L"CommandLineToArgvW: %ls", text);
        m_commandError[room - 1] = L'\0';
        return FALSE;
    }
    BOOL json = FALSE;
    BOOL fleet = FALSE;
    for (int i = 1; i < count && m_commandError[0] == L'\0'; ++i) {
        const WCHAR *argument = arguments[i];
        if (IsSwitch(argument, CheckNames::kJsonSwitch)) {
            json = TRUE;
        } else if (IsSwitch(argument, CheckNames::kFleetSwitch)) {
            fleet = TRUE;
        } else if (IsSwitch(argument, CheckNames::kPortableSwitch)) {
            switches->portable = TRUE;
        } else if (IsSwitch(argument, CheckNames::kHelpSwitch)
                   || IsSwitch(argument, CheckNames::kShortHelpSwitch)) {
            switches->help = TRUE;
        } else {
            // Shown in printable ASCII alone, and not all of a long one.
            WCHAR shown[64];
            int length = 0;
            for (; argument[length] != L'\0' && length < 63; ++length) {
                WCHAR c = argument[length];
                shown[length] = c >= 0x20 && c <= 0x7E ? c : L'?';
            }
            shown[length] = L'\0';
            _snwprintf(m_commandError, room - 1, L"\"%ls%ls\" is not one of its switches", shown,
                       argument[length] != L'\0' ? L"..." : L"");
            m_commandError[room - 1] = L'\0';
        }
    }
    LocalFree(arguments);
    if (m_commandError[0] == L'\0' && json && fleet)
        lstrcpynW(m_commandError, L"/json and /fleet are two forms of the report: give one", room);
    switches->form = fleet ? REPORT_FLEET : json ? REPORT_JSON : REPORT_TEXT;
    return m_commandError[0] == L'\0';
}

// COM for the task and the adapters, once for both; on failure each says so.
BOOL CCheckApp::EnterCom()
{
    WCHAR text[ERROR_TEXT_LENGTH];
    HRESULT hr = CoInitializeEx(NULL, COINIT_MULTITHREADED);
    if (hr < 0) {
        DescribeHresult(hr, text);
        _snwprintf(m_comFailure, ERROR_TEXT_LENGTH + 31, L"CoInitializeEx: %ls", text);
        return FALSE;
    }
    hr = SetComSecurity();
    if (hr < 0) {
        DescribeHresult(hr, text);
        _snwprintf(m_comFailure, ERROR_TEXT_LENGTH + 31, L"CoInitializeSecurity: %ls", text);
        CoUninitialize();
        return FALSE;
    }
    return TRUE;
}

void CCheckApp::CheckInstallation(BOOL inCom, int *taskLine)
{
    m_installation.Check(&m_report);
    *taskLine = m_report.Hold(kTaskCheck);
    // Task Scheduler is read beside the other checks, until the deadline.
    if (inCom)
        m_task.Start(&m_installation);
    else
        m_report.Set(*taskLine, CHECK_FAIL, L"%ls", m_comFailure);
    if (m_installation.HasFolder()) {
        CPermissionCheck folder(m_installation.Folder());
        folder.Check(L"permissions-folder", &m_report);
        folder.CheckChain(L"permissions-chain", &m_report);
    } else {
        m_report.Add(L"permissions-folder", CHECK_SKIP, L"no install folder to look at");
        m_report.Add(L"permissions-chain", CHECK_SKIP, L"no install folder to look at");
    }
    if (m_installation.HasProgram()) {
        CPermissionCheck program(m_installation.Program());
        program.Check(L"permissions-program", &m_report);
    } else {
        m_report.Add(L"permissions-program", CHECK_SKIP, L"no program to look at");
    }
}

void CCheckApp::SkipInstallation()
{
    for (const WCHAR *check : kInstallOnlyChecks)
        m_report.Add(check, CHECK_SKIP,
                     L"not asked for with /%ls: only an install of the package can pass it",
                     CheckNames::kPortableSwitch);
}

BOOL CCheckApp::InitInstance()
{
    CWinApp::InitInstance();
    m_deadline.Start();
    Switches switches = {REPORT_TEXT, FALSE, FALSE};
    if (!ReadCommandLine(&switches)) {
        WCHAR text[sizeof(m_commandError) / sizeof(m_commandError[0]) + 32];
        _snwprintf(text, sizeof(text) / sizeof(text[0]) - 1, L"NightjarCheck.exe: %ls\r\n\r\n",
                   m_commandError);
        text[sizeof(text) / sizeof(text[0]) - 1] = L'\0';
        WriteText(STD_ERROR_HANDLE, text);
        WriteUsage(STD_ERROR_HANDLE);
        m_exitCode = CheckNames::kUsageExitCode;
        return FALSE;
    }
    if (switches.help) {
        WriteUsage(STD_OUTPUT_HANDLE);
        m_exitCode = 0;
        return FALSE;
    }

    BOOL inCom = EnterCom();
    // WMI is read beside the other checks, until the deadline.
    if (inCom)
        m_adapters.Start(&m_deadline);
    else
        m_adapters.Refuse(m_comFailure);
    int taskLine = -1;
    if (switches.portable)
        SkipInstallation();
    else
        CheckInstallation(inCom, &taskLine);
    // Every powercfg query before the wait for WMI: a provider that never
    // answers must not take the time the last wake's query needs.
    CWakeCheck wake(&m_deadline);
    CLastWakeCheck lastWake(&m_deadline);
    BOOL asked = wake.Ask(&m_report);
    lastWake.Ask(wake.ToolAnswered());
    if (asked)
        wake.Check(&m_adapters, &m_report);
    CMagicPacketCheck magicPacket(&m_adapters);
    magicPacket.Check(&m_report);
    CDriverWakeCheck driverWake(&m_adapters);
    driverWake.Check(&m_report);
    CFastStartupCheck fastStartup;
    fastStartup.Check(&m_report);
    lastWake.Check(&m_report);
    CInventory inventory;
    if (switches.form == REPORT_JSON) {
        inventory.Build(&m_adapters, &wake);
        m_report.AddJsonMembers(inventory.Json());
    }
    if (!switches.portable && inCom)
        m_task.Finish(m_deadline, taskLine, &m_report);
    // A reading that never came back keeps its thread in the apartment; the
    // process ends all the same once the report is out.
    if (inCom)
        CoUninitialize();

    if (switches.form == REPORT_FLEET)
        m_exitCode = m_report.Armed(CheckNames::kWakeArmedCheck)
                         ? CheckNames::kFleetArmedExitCode
                         : CheckNames::kFleetNotArmedExitCode;
    else
        m_exitCode = m_report.Failures();
    // Output that cannot be written leaves the exit code to tell.
    if (!m_report.Print(switches.form, CheckNames::kWakeArmedCheck))
        return FALSE;
    return TRUE;
}

int CCheckApp::ExitInstance()
{
    return m_exitCode;
}
