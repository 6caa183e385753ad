#include "CheckApp.h"

#include <windows.h>
#include <shellapi.h>
#include <stdio.h>

#include "CheckNames.h"
#include "DriverWakeCheck.h"
#include "ErrorText.h"
#include "FastStartupCheck.h"
#include "Installation.h"
#include "Inventory.h"
#include "LastWakeCheck.h"
#include "MagicPacketCheck.h"
#include "PermissionCheck.h"
#include "TaskCheck.h"
#include "WakeCheck.h"
#include "WmiSession.h"

namespace {

const WCHAR kUsage[] = L"NightjarCheck [/json]\r\n"
                       L"Checks, reading only, whether Nightjar armed this computer: one line "
                       L"per check, PASS, FAIL, WARN or SKIP.\r\n"
                       L"The exit code is the number of FAILs; /json prints the same as one JSON "
                       L"object.\r\n";

void WriteUsage()
{
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    DWORD mode = 0;
    if (error == NULL || error == INVALID_HANDLE_VALUE)
        return;
    if (GetConsoleMode(error, &mode)) {
        WriteConsoleW(error, kUsage, lstrlenW(kUsage), &written, NULL);
        return;
    }
    char text[sizeof(kUsage)];
    int size = WideCharToMultiByte(CP_ACP, 0, kUsage, -1, text, sizeof(text), NULL, NULL);
    if (size > 1)
        WriteFile(error, text, size - 1, &written, NULL);
}

} // namespace

CCheckApp::CCheckApp()
    : CWinApp(NULL),
      m_exitCode(0),
      m_comFailure()
{
}

CCheckApp::~CCheckApp()
{
}

BOOL CCheckApp::ReadCommandLine(BOOL *json)
{
    *json = FALSE;
    int count = 0;
    WCHAR **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == NULL)
        return FALSE;
    BOOL understood = count <= 2;
    if (count == 2) {
        const WCHAR *option = arguments[1];
        understood = (option[0] == L'/' || option[0] == L'-')
                     && CompareStringOrdinal(option + 1, -1, CheckNames::kJsonOption, -1, TRUE)
                            == CSTR_EQUAL;
        *json = understood;
    }
    LocalFree(arguments);
    return understood;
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

BOOL CCheckApp::InitInstance()
{
    CWinApp::InitInstance();
    BOOL json = FALSE;
    if (!ReadCommandLine(&json)) {
        WriteUsage();
        m_exitCode = CheckNames::kUsageExitCode;
        return FALSE;
    }

    CInstallation installation;
    installation.Check(&m_report);
    BOOL inCom = EnterCom();
    // WMI is read beside the other checks, within its own time limit.
    if (inCom)
        m_adapters.Start();
    else
        m_adapters.Refuse(m_comFailure);
    if (inCom) {
        CTaskCheck task(&installation);
        task.Check(&m_report);
    } else {
        m_report.Add(L"task", CHECK_FAIL, L"%ls", m_comFailure);
    }
    if (installation.HasFolder()) {
        CPermissionCheck folder(installation.Folder());
        folder.Check(L"permissions-folder", &m_report);
        folder.CheckChain(L"permissions-chain", &m_report);
    } else {
        m_report.Add(L"permissions-folder", CHECK_SKIP, L"no install folder to look at");
        m_report.Add(L"permissions-chain", CHECK_SKIP, L"no install folder to look at");
    }
    if (installation.HasProgram()) {
        CPermissionCheck program(installation.Program());
        program.Check(L"permissions-program", &m_report);
    } else {
        m_report.Add(L"permissions-program", CHECK_SKIP, L"no program to look at");
    }
    CWakeCheck wake;
    wake.Check(&m_adapters, &m_report);
    CMagicPacketCheck magicPacket(&m_adapters);
    magicPacket.Check(&m_report);
    CDriverWakeCheck driverWake(&m_adapters);
    driverWake.Check(&m_report);
    CFastStartupCheck fastStartup;
    fastStartup.Check(&m_report);
    CLastWakeCheck lastWake;
    lastWake.Check(wake.ToolAnswered(), &m_report);
    CInventory inventory;
    if (json) {
        inventory.Build(&m_adapters, &wake);
        m_report.AddJsonMembers(inventory.Json());
    }
    // A reading that never came back keeps its thread in the apartment; the
    // process ends all the same once the report is out.
    if (inCom)
        CoUninitialize();

    m_exitCode = m_report.Failures();
    // Output that cannot be written leaves the exit code to tell.
    if (!m_report.Print(json))
        return FALSE;
    return TRUE;
}

int CCheckApp::ExitInstance()
{
    return m_exitCode;
}
