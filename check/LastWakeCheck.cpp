#include "LastWakeCheck.h"

#include <stdio.h>

#include "CheckNames.h"
#include "WakeDeviceTable.h"

namespace {

const WCHAR kCheck[] = L"last-wake";
const WCHAR kNotShown[] = L"not yet shown to wake by the network: sleep it and send a magic packet";
const int kQuoteLength = 400;

BOOL EndsToken(WCHAR c)
{
    return c == L'\0' || c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'"'
           || c == L':' || c == L'(' || c == L')';
}

} // namespace

// powercfg -lastwake prints its labels ("Type", "Instance Path", the
// source's kind) in the system's language, but a device's instance path
// (PCI\VEN_1969&DEV_1063&...) never changes with it: that alone is read.
// The System log's Power-Troubleshooter event has language-neutral fields
// too, but no event log here serves it, so it could not be tested.
CLastWakeCheck::CLastWakeCheck(const CDeadline *deadline)
    : m_deadline(deadline),
      m_asked(FALSE),
      m_ran(FALSE)
{
}

void CLastWakeCheck::Ask(BOOL toolAnswered)
{
    m_asked = toolAnswered;
    if (toolAnswered)
        m_ran = m_tool.Run(CheckNames::kLastWakeQuery, *m_deadline);
}

int CLastWakeCheck::FindController(WCHAR *instance, int size) const
{
    const WCHAR *at = m_tool.Output();
    while (*at != L'\0') {
        while (*at != L'\0' && EndsToken(*at))
            ++at;
        const WCHAR *end = at;
        while (!EndsToken(*end))
            ++end;
        int length = static_cast<int>(end - at);
        WCHAR token[CheckNames::kInstanceNameLength];
        if (length > 0 && length < CheckNames::kInstanceNameLength) {
            lstrcpynW(token, at, length + 1);
            int chip = FindWakeChip(token);
            if (chip >= 0) {
                lstrcpynW(instance, token, size);
                return chip;
            }
        }
        at = end;
    }
    return -1;
}

// The lines without their blanks, joined by " | ", cut to size.
void CLastWakeCheck::Quote(WCHAR *text, int size) const
{
    int used = 0;
    text[0] = L'\0';
    const WCHAR *at = m_tool.Output();
    const WCHAR *first = NULL;
    const WCHAR *last = NULL;
    while (used < size - 1 && CToolRun::NextLine(&at, &first, &last)) {
        if (last > first) {
            if (used > 0) {
                int added = _snwprintf(text + used, size - 1 - used, L" | ");
                used = added >= 0 ? used + added : size - 1;
            }
            for (const WCHAR *c = first; c < last && used < size - 1; ++c)
                text[used++] = *c < L' ' ? L' ' : *c;
            text[used] = L'\0';
        }
    }
    text[size - 1] = L'\0';
}

// powercfg -lastwake reports no time: where Windows gives it, the System
// log's Power-Troubleshooter event, an administrator reads it by hand.
void CLastWakeCheck::Check(CReport *report)
{
    if (!m_asked) {
        report->Add(kCheck, CHECK_WARN,
                    L"powercfg %ls was not asked: powercfg could not be run for wake-armed; %ls",
                    CheckNames::kLastWakeQuery, kNotShown);
        return;
    }
    if (!m_ran) {
        report->Add(kCheck, CHECK_WARN, L"%ls; %ls", m_tool.Failure(), kNotShown);
        return;
    }
    if (m_tool.ExitCode() != 0) {
        report->Add(kCheck, CHECK_WARN, L"%ls ended with exit code %lu; %ls", m_tool.CommandLine(),
                    m_tool.ExitCode(), kNotShown);
        return;
    }
    WCHAR instance[CheckNames::kInstanceNameLength];
    int chip = FindController(instance, CheckNames::kInstanceNameLength);
    if (chip >= 0) {
        report->Add(kCheck, CHECK_PASS,
                    L"the last wake was by Nightjar's controller %ls, %ls (powercfg %ls gives no "
                    L"time)",
                    WakeChipTable[chip].model, instance, CheckNames::kLastWakeQuery);
        return;
    }
    WCHAR said[kQuoteLength];
    Quote(said, kQuoteLength);
    report->Add(kCheck, CHECK_WARN,
                L"the last wake Windows recorded was not by one of Nightjar's controllers "
                L"(powercfg %ls: %ls): %ls",
                CheckNames::kLastWakeQuery, said[0] != L'\0' ? said : L"nothing", kNotShown);
}
