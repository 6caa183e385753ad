#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "CheckNames.h"
#include "Report.h"

namespace {

// NightjarCheck.exe's /fleet line, made from lines a test gives: the rows
// the scenario table cannot reach under Wine (a WARN, whose lines come from
// checks still to be written; every edge of the limit).
struct ReportLine
{
    const wchar_t *check;
    CheckResult result;
    std::wstring detail;
};

struct FleetCase
{
    const char *name;
    std::vector<ReportLine> lines;
    std::string expected;
};

void PrintTo(const FleetCase &fleetCase, std::ostream *out)
{
    *out << fleetCase.name;
}

std::string FleetLineOf(const std::vector<ReportLine> &lines, CReport *report)
{
    for (const ReportLine &line : lines)
        report->Add(line.check, line.result, L"%ls", line.detail.c_str());
    char text[CheckNames::kFleetLineLimit + 1];
    int length = report->FleetLine(CheckNames::kWakeArmedCheck, text);
    EXPECT_EQ(length, static_cast<int>(strlen(text)));
    return std::string(text, length);
}

class FleetLineTest : public ::testing::TestWithParam<FleetCase>
{
};

TEST_P(FleetLineTest, SaysArmedOnlyWhenNothingFailedAndWakeArmedPassed)
{
    CReport report;
    EXPECT_EQ(FleetLineOf(GetParam().lines, &report), GetParam().expected);
}

const ReportLine kTaskPass = {L"task", CHECK_PASS, L"\\Nightjar as SYSTEM"};
const ReportLine kWakePass = {L"wake-armed", CHECK_PASS, L"armed: Marvell"};
const ReportLine kPortableSkip = {L"install-folder", CHECK_SKIP, L"not asked for"};

std::string Repeat(char c, size_t count)
{
    return std::string(count, c);
}

std::wstring WideRepeat(wchar_t c, size_t count)
{
    return std::wstring(count, c);
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts, FleetLineTest,
    ::testing::Values(
        FleetCase{"AllPassed", {kTaskPass, kPortableSkip, kWakePass}, "ARMED"},
        FleetCase{
            "WarningsOnly",
            {kTaskPass,
             {L"fast-startup", CHECK_WARN, L"on: a Shut down is no sleep"},
             kWakePass,
             {L"last-wake", CHECK_WARN, L"unknown"}},
            "ARMED; warnings: fast-startup: on: a Shut down is no sleep | last-wake: unknown"},
        FleetCase{"WakeArmedWarns",
                  {kTaskPass, {L"wake-armed", CHECK_WARN, L"armed, but only one of two"}},
                  "ARMED; warnings: wake-armed: armed, but only one of two"},
        FleetCase{"FailuresHideWarnings",
                  {{L"task", CHECK_FAIL, L"disabled"},
                   {L"fast-startup", CHECK_WARN, L"on"},
                   kWakePass,
                   {L"magic-packet-only", CHECK_FAIL, L"false"}},
                  "NOT ARMED: task: disabled | magic-packet-only: false"},
        FleetCase{"NothingToArm",
                  {kTaskPass, {L"wake-armed", CHECK_SKIP, L"none of the controllers is present"}},
                  "NOT ARMED: wake-armed: none of the controllers is present"},
        FleetCase{"NoWakeArmedLine", {kTaskPass}, "NOT ARMED: wake-armed: no such line"}),
    [](const ::testing::TestParamInfo<FleetCase> &info) { return std::string(info.param.name); });

// "ARMED; warnings: a: " and " | b: " around the two details, 26 characters.
INSTANTIATE_TEST_SUITE_P(
    Text, FleetLineTest,
    ::testing::Values(
        FleetCase{
            "NonAsciiAsQuestionMarks",
            {{L"task", CHECK_FAIL, L"runs C:\\Users\\Zo\u00eb\\\u6771\u4eac\\N.exe"}, kWakePass},
            "NOT ARMED: task: runs C:\\Users\\Zo?\\??\\N.exe"},
        FleetCase{"BeyondTheFirstPlaneOneQuestionMark",
                  {{L"task", CHECK_FAIL,
                    L"a\U0001F600b\xD800"
                    L"c"},
                   kWakePass},
                  "NOT ARMED: task: a?b?c"},
        FleetCase{"EachPlanesEdgeOneQuestionMark",
                  {{L"task", CHECK_FAIL,
                    L"a\U00010000b\U0010FFFFc\xD7FF"
                    L"\xDC00"
                    L"d\xDBFF"
                    L"\xE000"
                    L"e"},
                   kWakePass},
                  "NOT ARMED: task: a?b?c??d??e"},
        FleetCase{"ControlCharactersNeverRaw",
                  {{L"task", CHECK_FAIL,
                    L"a\tb\r\nc\x1b[31md\x7f"
                    L"e\x85"
                    L"f"},
                   kWakePass},
                  "NOT ARMED: task: a?b??c?[31md?e?f"},
        FleetCase{"PrintableEdgesKept",
                  {{L"task", CHECK_FAIL,
                    L"a\x1f"
                    L" b~c\x7f"},
                   kWakePass},
                  "NOT ARMED: task: a? b~c?"},
        FleetCase{"JustAtTheLimit",
                  {kWakePass,
                   {L"a", CHECK_WARN, WideRepeat(L'x', 1000)},
                   {L"b", CHECK_WARN, WideRepeat(L'y', 974)}},
                  "ARMED; warnings: a: " + Repeat('x', 1000) + " | b: " + Repeat('y', 974)},
        FleetCase{"OnePastTheLimitCut",
                  {kWakePass,
                   {L"a", CHECK_WARN, WideRepeat(L'x', 1000)},
                   {L"b", CHECK_WARN, WideRepeat(L'y', 975)}},
                  "ARMED; warnings: a: " + Repeat('x', 1000) + " | b: " + Repeat('y', 971) + "..."},
        FleetCase{"FarPastTheLimitCut",
                  {{L"a", CHECK_FAIL, WideRepeat(L'x', 1000)},
                   {L"b", CHECK_FAIL, WideRepeat(L'y', 1000)},
                   {L"c", CHECK_FAIL, WideRepeat(L'z', 1000)}},
                  "NOT ARMED: a: " + Repeat('x', 1000) + " | b: " + Repeat('y', 977) + "..."}),
    [](const ::testing::TestParamInfo<FleetCase> &info) { return std::string(info.param.name); });

TEST(FleetLineReport, HeldLineFailsUntilSetAndKeepsItsPlace)
{
    CReport report;
    report.Add(L"program", CHECK_PASS, L"there");
    int held = report.Hold(L"task");
    report.Add(L"wake-armed", CHECK_PASS, L"armed");
    char text[CheckNames::kFleetLineLimit + 1];
    report.FleetLine(CheckNames::kWakeArmedCheck, text);
    EXPECT_STREQ(text, "NOT ARMED: task: not read");
    report.Set(held, CHECK_PASS, L"%ls", L"read");
    report.FleetLine(CheckNames::kWakeArmedCheck, text);
    EXPECT_STREQ(text, "ARMED");
    CheckResult result = CHECK_FAIL;
    const WCHAR *detail = NULL;
    ASSERT_TRUE(report.GetLine(1, &result, &detail));
    EXPECT_EQ(result, CHECK_PASS);
    EXPECT_STREQ(detail, L"read");
}

TEST(FleetLineReport, LinesPastTheReportsRoomAreFailures)
{
    CReport report;
    for (int i = 0; i < 16; ++i)
        report.Add(L"program", CHECK_PASS, L"there");
    EXPECT_EQ(report.Hold(L"task"), -1);
    report.Add(L"wake-armed", CHECK_PASS, L"armed");
    char text[CheckNames::kFleetLineLimit + 1];
    report.FleetLine(CheckNames::kWakeArmedCheck, text);
    EXPECT_STREQ(text, "NOT ARMED: report: 2 lines did not fit");
    EXPECT_EQ(report.Failures(), 2);
}

} // namespace
