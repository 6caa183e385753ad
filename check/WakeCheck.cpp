#include "WakeCheck.h"

#include <stdio.h>

#include "CheckNames.h"
#include "NameList.h"

namespace {

const WCHAR *const kCheck = CheckNames::kWakeArmedCheck;
const WCHAR kNotNightjars[] = L"not one of Nightjar's controllers: keep this machine out of the "
                              L"deployment";
// The adapters' reading says nothing of its own when the class is missing.
const WCHAR kNoAdapterClass[] = L"WMI has no MSNdis_DeviceWakeOnMagicPacketOnly class";
const int kListLength = 2048;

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

// A name is a model's when it starts with the model and a blank.
BOOL NameOfModel(const WCHAR *name, const WCHAR *model)
{
    int length = lstrlenW(model);
    return lstrlenW(name) > length && name[length] == L' '
           && CompareStringOrdinal(name, length, model, length, TRUE) == CSTR_EQUAL;
}

} // namespace

CWakeCheck::CWakeCheck(const CDeadline *deadline)
    : m_deadline(deadline),
      m_names(),
      m_nameModel(),
      m_programmable(),
      m_armed(),
      m_queried(FALSE),
      m_toolAnswered(TRUE)
{
    for (int i = 0; i < WAKE_DEVICE_COUNT; ++i) {
        NameFromTableEntry(WakeDeviceTable[i], m_names[i], 128);
        m_nameModel[i] = -1;
        for (int chip = 0; chip < WAKE_CHIP_COUNT && m_nameModel[i] < 0; ++chip) {
            if (NameOfModel(m_names[i], WakeChipTable[chip].model))
                m_nameModel[i] = ModelRow(chip);
        }
    }
}

int CWakeCheck::ModelRow(int chip)
{
    for (int row = 0; row < chip; ++row) {
        if (lstrcmpW(WakeChipTable[row].model, WakeChipTable[chip].model) == 0)
            return row;
    }
    return chip;
}

BOOL CWakeCheck::ToolAnswered() const
{
    return m_toolAnswered;
}

BOOL CWakeCheck::Query(const WCHAR *parameters, CReport *report)
{
    if (!m_tool.Run(parameters, *m_deadline)) {
        m_toolAnswered = FALSE;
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
    const WCHAR *at = m_tool.Output();
    const WCHAR *first = NULL;
    const WCHAR *last = NULL;
    while (CToolRun::NextLine(&at, &first, &last)) {
        int length = static_cast<int>(last - first);
        for (int i = 0; i < WAKE_DEVICE_COUNT; ++i) {
            if (length > 0 && length == lstrlenW(m_names[i])
                && CompareStringOrdinal(first, length, m_names[i], length, TRUE) == CSTR_EQUAL)
                listed[i] = TRUE;
        }
    }
}

int CWakeCheck::ArmedNamesOfModel(int model) const
{
    int count = 0;
    for (int i = 0; i < WAKE_DEVICE_COUNT; ++i) {
        if (m_nameModel[i] == model && m_programmable[i] && m_armed[i])
            ++count;
    }
    return count;
}

int CWakeCheck::AdaptersOfModel(const CAdapterReading *adapters, int model) const
{
    int count = 0;
    for (int i = 0; i < adapters->VendorCount(); ++i) {
        int chip = adapters->Vendor(i).chip;
        if (chip >= 0 && ModelRow(chip) == model)
            ++count;
    }
    return count;
}

// powercfg names the devices, WMI the hardware: every adapter of a chip
// needs a name of that chip's armed. A second adapter of one chip is listed
// as "... #2", which is none of the eight, so Nightjar cannot arm it.
CWakeCheck::Armed CWakeCheck::AdapterArmed(const CAdapterReading *adapters, int index) const
{
    int chip = adapters->Vendor(index).chip;
    if (!m_queried || chip < 0)
        return ARMED_UNKNOWN;
    int model = ModelRow(chip);
    int armed = ArmedNamesOfModel(model);
    if (armed == 0)
        return ARMED_NO;
    return armed >= AdaptersOfModel(adapters, model) ? ARMED_YES : ARMED_UNKNOWN;
}

void CWakeCheck::Judge(CAdapterReading *adapters, CReport *report)
{
    WCHAR armedNames[kListLength] = L"";
    WCHAR unarmedNames[kListLength] = L"";
    WCHAR shortfall[kListLength] = L"";
    WCHAR others[kListLength] = L"";
    for (int i = 0; i < WAKE_DEVICE_COUNT; ++i) {
        if (m_programmable[i])
            AppendItem(m_armed[i] ? armedNames : unarmedNames, kListLength, L", ", m_names[i]);
    }
    BOOL known = adapters->Adapters() == CAdapterReading::READ_DONE;
    for (int model = 0; known && model < WAKE_CHIP_COUNT; ++model) {
        if (ModelRow(model) != model)
            continue;
        int present = AdaptersOfModel(adapters, model);
        int armed = ArmedNamesOfModel(model);
        // A model whose name is already listed as not armed is named there.
        BOOL named = FALSE;
        for (int i = 0; i < WAKE_DEVICE_COUNT; ++i)
            named = named || (m_nameModel[i] == model && m_programmable[i] && !m_armed[i]);
        if (present <= armed || named)
            continue;
        WCHAR item[kListLength];
        int used = _snwprintf(item, kListLength - 1, L"%ls (WMI lists %d, powercfg arms %d:",
                              WakeChipTable[model].model, present, armed);
        for (int i = 0; used > 0 && used < kListLength - 1 && i < adapters->VendorCount(); ++i) {
            int chip = adapters->Vendor(i).chip;
            if (chip >= 0 && ModelRow(chip) == model) {
                int added = _snwprintf(item + used, kListLength - 1 - used, L" %ls",
                                       adapters->Vendor(i).name);
                used = added >= 0 ? used + added : kListLength - 1;
            }
        }
        item[kListLength - 1] = L'\0';
        AppendItem(item, kListLength, L"", L")");
        AppendItem(shortfall, kListLength, L"; ", item);
    }
    for (int i = 0; known && i < adapters->VendorCount(); ++i) {
        if (adapters->Vendor(i).chip < 0)
            AppendItem(others, kListLength, L", ", adapters->Vendor(i).name);
    }
    WCHAR otherPart[kListLength + 128] = L"";
    if (others[0] != L'\0')
        _snwprintf(otherPart, kListLength + 127, L"; %ls: %ls", others, kNotNightjars);
    otherPart[kListLength + 127] = L'\0';

    if (unarmedNames[0] != L'\0' || shortfall[0] != L'\0') {
        WCHAR failure[3 * kListLength] = L"";
        if (unarmedNames[0] != L'\0') {
            AppendItem(failure, 3 * kListLength, L"", L"may wake the computer but not armed: ");
            AppendItem(failure, 3 * kListLength, L"", unarmedNames);
        }
        if (shortfall[0] != L'\0') {
            AppendItem(failure, 3 * kListLength, L"; ",
                       L"not armed under one of Nightjar's names (a second controller is "
                       L"listed as \"... #2\", which is none of them): ");
            AppendItem(failure, 3 * kListLength, L"", shortfall);
        }
        report->Add(kCheck, CHECK_FAIL, L"%ls%ls%ls%ls", failure,
                    armedNames[0] != L'\0' ? L"; armed: " : L"", armedNames, otherPart);
        return;
    }
    if (armedNames[0] != L'\0') {
        report->Add(kCheck, CHECK_PASS, L"armed: %ls%ls", armedNames, otherPart);
        return;
    }
    if (!known) {
        report->Add(kCheck, CHECK_FAIL,
                    L"powercfg %ls lists none of Nightjar's %d controllers, and whether one is "
                    L"present is unknown: %ls",
                    CheckNames::kProgrammableQuery, WAKE_DEVICE_COUNT,
                    adapters->Adapters() == CAdapterReading::READ_NO_CLASS
                        ? kNoAdapterClass
                        : adapters->AdapterFailure());
        return;
    }
    report->Add(kCheck, CHECK_SKIP,
                L"none of Nightjar's %d controllers is present (powercfg %ls lists none of them, "
                L"WMI no adapter of their chips)%ls",
                WAKE_DEVICE_COUNT, CheckNames::kProgrammableQuery, otherPart);
}

BOOL CWakeCheck::Ask(CReport *report)
{
    if (!Query(CheckNames::kProgrammableQuery, report))
        return FALSE;
    FindListed(m_programmable);
    if (!Query(CheckNames::kArmedQuery, report))
        return FALSE;
    FindListed(m_armed);
    m_queried = TRUE;
    return TRUE;
}

void CWakeCheck::Check(CAdapterReading *adapters, CReport *report)
{
    adapters->Finish();
    Judge(adapters, report);
}
