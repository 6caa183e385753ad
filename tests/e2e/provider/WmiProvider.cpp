// An in-process server registered for the WMI locator class in the test
// prefix. It serves the scenario named by NIGHTJAR_WMI_SCENARIO and appends
// every call it sees to NIGHTJAR_WMI_RECORD, one line each:
//   <FILETIME ticks> TAB <caller's apartment> TAB <call>
// Its first line gives the ANSI code pages of the process and of the thread
// that first asked for the locator, the one the program reads names in:
//   CodePages system=<GetACP> thread=<CP_THREAD_ACP's>
#include <windows.h>
#include <wbemcli.h>

#include <string>

#include "FakeWmiWorld.h"
#include "ScenarioFile.h"

namespace {

FakeWmiWorld *g_world = NULL;
std::wstring g_recordPath;

std::wstring Environment(const wchar_t *name)
{
    wchar_t value[MAX_PATH];
    DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(value, length) : std::wstring();
}

unsigned long long Now()
{
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    return (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// Written as it happens, so a crash still leaves what came before it.
void Append(const std::string &apartment, const std::string &text)
{
    if (g_recordPath.empty())
        return;
    std::string line = std::to_string(Now()) + "\t" + apartment + "\t" + text + "\r\n";
    HANDLE file =
        CreateFileW(g_recordPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, NULL);
    CloseHandle(file);
}

unsigned ThreadCodePage()
{
    CPINFOEXW info;
    return GetCPInfoExW(CP_THREAD_ACP, 0, &info) ? info.CodePage : 0;
}

FakeWmiWorld *World()
{
    if (g_world == NULL) {
        g_world = new FakeWmiWorld;
        g_recordPath = Environment(L"NIGHTJAR_WMI_RECORD");
        Append("-", "CodePages system=" + std::to_string(GetACP())
                        + " thread=" + std::to_string(ThreadCodePage()));
        std::wstring scenario = Environment(L"NIGHTJAR_WMI_SCENARIO");
        if (!scenario.empty() && !LoadScenario(scenario, g_world))
            Append("-", "ScenarioUnreadable");
        g_world->onCall = [](const FakeCall &call) { Append(call.apartment, call.text); };
    }
    return g_world;
}

} // namespace

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void **object)
{
    *object = NULL;
    if (!IsEqualCLSID(clsid, CLSID_WbemLocator))
        return CLASS_E_CLASSNOTAVAILABLE;
    IClassFactory *factory = CreateFakeLocatorFactory(World());
    HRESULT hr = factory->QueryInterface(riid, object);
    factory->Release();
    return hr;
}

// Stays loaded for the whole process, so one scenario's state (the session
// count, what was stored) lasts the run; what is left alive shows at exit.
extern "C" HRESULT WINAPI DllCanUnloadNow()
{
    return S_FALSE;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void *)
{
    if (reason == DLL_PROCESS_DETACH && g_world != NULL)
        Append("-", "Unload live=" + std::to_string(g_world->liveObjects));
    return TRUE;
}
