#include "WakeCheck.h"

#include <stdio.h>

#include "CheckNames.h"

namespace {

const WCHAR *const kCheck = CheckNames::kWakeArmedCheck;

// The controller's name is what the table quotes after the option.
void NameFromTableEntry(const char *entry, WCHAR *name, int size)
{
    const char *open = entry;
    while (*open != '\0' && *open != '"')
        ++open;
    const char *close = *open == '"' ? open + 1 : open;
    while (*close != '\0' && *close != '"')
        ++close;
    int length = *open == '"' ? static_cast<int>(close - open - 1) : 0;
    int converted = length > 0 && length < size
                        ? MultiByteToWideChar(CP_ACP, 0, open + 1, length, name, size - 1)
                        : 0;
    name[converted > 0 ? converted : 0] = L'\0';
}

// Appends a name to a list of them, separated by commas.
void AppendName(WCHAR *list, int size, const WCHAR *name)
{
    int used = lstrlenW(list);
    _snwprintf(list + used, size - 1 - used, L"%ls%ls", used > 0 ? L", " : L"", name);
    list[size - 1] = L'\0';
}

} // namespace

CWakeCheck::CWakeCheck(const CDeadline *deadline)
    : m_deadline(deadline),
      m_names()
{
    for (int i = 0; i < WAKE_DEVICE_COUNT; ++i)
        NameFromTableEntry(WakeDeviceTable[i], m_names[i], 128);
}

BOOL CWakeCheck::Query(const WCHAR *parameters, CReport *report)
{
    if (!m_tool.Run(parameters, *m_deadline)) {
        report->Add(kCheck, CHECK_FAIL, L"%ls", m_tool.Failure());
        return FALSE;
    }
    if (m_tool.ExitCode() != 0) {
        report->Add(kCheck, CHECK_FAIL, L"%ls ended with exit code %lu", m_tool.CommandLine(),
                    m_tool.ExitCode());
        return FALSE;
    }
    return TRUE;
}

// One device a line; whole lines are compared, without the blanks around
// them and whatever their case.
void CWakeCheck::FindListed(BOOL *listed) const
{
    for (int i = 0; i < WAKE_DEVICE_COUNT; ++i)
        listed[i] = FALSE;
    const WCHAR *line = m_tool.Output();
    while (*line != L'\0') {
        const WCHAR *end = line;
        while (*end != L'\0' && *end != L'\r' && *end != L'\n')
            ++end;
        const WCHAR *first = line;
        const WCHAR *last = end;
        while (first < last && (*first == L' ' || *first == L'\t'))
            ++first;
        while (last > first && (last[-1] == L' ' || last[-1] == L'\t'))
            --last;
        int length = static_cast<int>(last - first);
        for (int i = 0; i < WAKE_DEVICE_COUNT; ++i) {
            if (length > 0 && length == lstrlenW(m_names[i])
                && CompareStringOrdinal(first, length, m_names[i], length, TRUE) == CSTR_EQUAL)
                listed[i] = TRUE;
        }
        line = *end != L'\0' ? end + 1 : end;
    }
}

// None of the eight may wake the computer. That is no fault only on a
// machine without a Marvell or Atheros adapter: one that WMI lists under
// another name (a second controller is "... #2") will not wake.
void CWakeCheck::CheckUnlisted(CAdapterReading *adapters, CReport *report)
{
    adapters->Finish();
    CAdapterReading::Outcome outcome = adapters->Adapters();
    const WCHAR *present = adapters->VendorAdapters();
    if (present[0] != L'\0') {
        report->Add(kCheck, CHECK_FAIL,
                    L"WMI lists the Marvell or Atheros adapter %ls, but powercfg %ls lists none "
                    L"of Nightjar's %d controllers: it cannot be armed to wake the computer",
                    present, CheckNames::kProgrammableQuery, WAKE_DEVICE_COUNT);
    } else if (outcome == CAdapterReading::READ_FAILED) {
        report->Add(kCheck, CHECK_FAIL,
                    L"powercfg %ls lists none of Nightjar's %d controllers, and whether a "
                    L"Marvell or Atheros adapter is present is unknown: %ls",
                    CheckNames::kProgrammableQuery, WAKE_DEVICE_COUNT, adapters->AdapterFailure());
    } else {
        report->Add(kCheck, CHECK_SKIP,
                    L"none of Nightjar's %d Marvell and Atheros controllers is present "
                    L"(powercfg %ls lists none of them, WMI no Marvell or Atheros adapter)",
                    WAKE_DEVICE_COUNT, CheckNames::kProgrammableQuery);
    }
}

void CWakeCheck::Check(CAdapterReading *adapters, CReport *report)
{
    BOOL programmable[WAKE_DEVICE_COUNT];
    BOOL armed[WAKE_DEVICE_COUNT];
    if (!Query(CheckNames::kProgrammableQuery, report))
        return;
    FindListed(programmable);
    BOOL any = FALSE;
    for (BOOL present : programmable)
        any = any || present;
    if (!any) {
        CheckUnlisted(adapters, report);
        return;
    }
    if (!Query(CheckNames::kArmedQuery, report))
        return;
    FindListed(armed);

    WCHAR armedNames[WAKE_DEVICE_COUNT * 128] = L"";
    WCHAR unarmedNames[WAKE_DEVICE_COUNT * 128] = L"";
    for (int i = 0; i < WAKE_DEVICE_COUNT; ++i) {
        if (programmable[i])
            AppendName(armed[i] ? armedNames : unarmedNames, WAKE_DEVICE_COUNT * 128, m_names[i]);
    }
    if (unarmedNames[0] != L'\0') {
        report->Add(kCheck, CHECK_FAIL, L"may wake the computer but not armed: %ls%ls%ls",
                    unarmedNames, armedNames[0] != L'\0' ? L"; armed: " : L"", armedNames);
        return;
    }
    report->Add(kCheck, CHECK_PASS, L"armed: %ls", armedNames);
}
