#include <gtest/gtest.h>

#include <windows.h>

#include "ImportSeams.h"
#include "PowercfgLog.h"
#include "RunWakeCommand.h"
#include "TempFolder.h"
#include "WakeDeviceTable.h"

namespace {

std::string Lower(std::string text)
{
    CharLowerBuffA(&text[0], static_cast<DWORD>(text.size()));
    return text;
}

// The stand-in that the test prefix keeps in the system directory.
std::string SystemTool()
{
    char folder[MAX_PATH];
    GetSystemDirectoryA(folder, sizeof(folder));
    return std::string(folder) + "\\powercfg.exe";
}

class WakePhaseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ImportSeams::Reset();
        ASSERT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(SystemTool().c_str()))
            << "the test prefix has no stand-in powercfg";
        SetPowercfgBehaviour(log, "", "");
    }
    void TearDown() override
    {
        SetPowercfgBehaviour("", "", "");
        ImportSeams::Reset();
    }

    void RunAllEntries()
    {
        for (const char *entry : WakeDeviceTable)
            RunWakeCommand(entry);
    }

    // Counted at the seams: every process handle a launch handed over was closed.
    static void ExpectLaunchHandlesClosed(LONG launched)
    {
        EXPECT_EQ(launched, ImportSeams::launchHandles.ObtainedCount());
        EXPECT_EQ(ImportSeams::launchHandles.ObtainedCount(),
                  ImportSeams::launchHandles.GivenBackCount())
            << "a process handle was left open";
    }

    TempFolder folder;
    std::string log = folder.File("powercfg.log");
};

TEST(WakeDeviceTableTest, HoldsTheControllersInOrder)
{
    const char *expected[] = {
        "-DEVICEENABLEWAKE \"Marvell Yukon 88E8040T PCI-E Fast Ethernet Controller\"",
        "-DEVICEENABLEWAKE \"Marvell Yukon 88E8072 PCI-E Gigabit Ethernet Controller\"",
        "-DEVICEENABLEWAKE \"Atheros AR8132 PCI-E Fast Ethernet Controller\"",
        "-DEVICEENABLEWAKE \"Atheros AR8131 PCI-E Gigabit Ethernet Controller\"",
        "-DEVICEENABLEWAKE \"Atheros AR8132 PCI-E Fast Ethernet Controller (NDIS 6.20)\"",
        "-DEVICEENABLEWAKE \"Atheros AR8131 PCI-E Gigabit Ethernet Controller (NDIS 6.20)\"",
        "-DEVICEENABLEWAKE \"Atheros AR8152 PCI-E Fast Ethernet Controller\"",
        "-DEVICEENABLEWAKE \"Atheros AR8151 PCI-E Gigabit Ethernet Controller\"",
    };
    // The one place that states the names: every other test, the check's
    // scenarios and the documents read them from the code's table.
    ASSERT_EQ(sizeof(expected) / sizeof(expected[0]), static_cast<size_t>(WAKE_DEVICE_COUNT))
        << "the table's length changed";
    for (int i = 0; i < WAKE_DEVICE_COUNT; ++i)
        EXPECT_STREQ(expected[i], WakeDeviceTable[i]) << "entry " << i + 1 << " changed";
}

// The chips' PCI IDs, stated here once, as the names are above: each row is
// found in any case and wherever it stands in an instance name; the
// vendors' other devices, and IDs next to the chips', are not.
TEST(WakeChipTableTest, FindsEachChipByItsIdsAndNoOtherDevice)
{
    struct ChipCase
    {
        const wchar_t *instance;
        const wchar_t *model; // nullptr: none of the chips
    };
    const ChipCase cases[] = {
        {L"PCI\\VEN_11AB&DEV_4355&SUBSYS_81F81043&REV_12\\4&2A8B0A0B&0&00E1",
         L"Marvell Yukon 88E8040T"},
        {L"PCI\\VEN_11AB&DEV_436C&SUBSYS_81F81043&REV_12\\4&2A8B0A0B&0&00E1",
         L"Marvell Yukon 88E8072"},
        {L"PCI\\VEN_1969&DEV_1062&SUBSYS_83681043&REV_C0\\4&1D2DAE8&0&00E4", L"Atheros AR8132"},
        {L"PCI\\VEN_1969&DEV_1063&SUBSYS_83681043&REV_C0\\4&1D2DAE8&0&00E4", L"Atheros AR8131"},
        {L"PCI\\VEN_1969&DEV_1073&SUBSYS_83681043&REV_C0\\4&1D2DAE8&0&00E4", L"Atheros AR8151"},
        {L"PCI\\VEN_1969&DEV_1083&SUBSYS_83681043&REV_C0\\4&1D2DAE8&0&00E4", L"Atheros AR8151"},
        {L"PCI\\VEN_1969&DEV_2060&SUBSYS_83681043&REV_C0\\4&1D2DAE8&0&00E4", L"Atheros AR8152"},
        {L"PCI\\VEN_1969&DEV_2062&SUBSYS_83681043&REV_C0\\4&1D2DAE8&0&00E4", L"Atheros AR8152"},
        {L"pci\\ven_11ab&dev_436c&subsys_81f81043&rev_12\\4&2a8b0a0b&0&00e1",
         L"Marvell Yukon 88E8072"},
        {L"Instance Path: PCI\\Ven_1969&Dev_2062&SUBSYS_83681043", L"Atheros AR8152"},
        {L"PCI\\VEN_1969&DEV_E091&SUBSYS_85721043&REV_10\\4&5A6B7C8D&0&00E1", nullptr}, // Killer
        {L"PCI\\VEN_11AB&DEV_2B38&SUBSYS_045E0003&REV_00\\4&6B7C8D9E&0&00E1", nullptr}, // Wi-Fi
        {L"PCI\\VEN_1969&DEV_1064&SUBSYS_83681043&REV_C0\\4&1D2DAE8&0&00E4", nullptr},
        {L"PCI\\VEN_1969&DEV_106&SUBSYS_83681043", nullptr},
        {L"PCI\\VEN_8086&DEV_1063&SUBSYS_83681043&REV_C0\\4&1D2DAE8&0&00E4", nullptr},
        {L"", nullptr},
        {nullptr, nullptr},
    };
    ASSERT_EQ(8, WAKE_CHIP_COUNT) << "the chip table's length changed";
    for (const ChipCase &chipCase : cases) {
        SCOPED_TRACE(chipCase.instance != nullptr ? chipCase.instance : L"(null)");
        int chip = FindWakeChip(chipCase.instance);
        if (chipCase.model == nullptr) {
            EXPECT_EQ(-1, chip);
            continue;
        }
        ASSERT_GE(chip, 0);
        ASSERT_LT(chip, WAKE_CHIP_COUNT);
        EXPECT_STREQ(chipCase.model, WakeChipTable[chip].model);
    }
}

TEST_F(WakePhaseTest, LaunchesEachEntryHiddenInOrderOneAtATime)
{
    RunAllEntries();

    std::vector<PowercfgRun> runs = ReadPowercfgLog(log);
    ASSERT_EQ(static_cast<size_t>(WAKE_DEVICE_COUNT), runs.size());
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE("launch " + std::to_string(i + 1));
        EXPECT_EQ(WakeDeviceTable[i], runs[i].Parameters());
        EXPECT_EQ(Lower(SystemTool()), Lower(runs[i].program));
        EXPECT_TRUE(runs[i].startupFlags & STARTF_USESHOWWINDOW);
        EXPECT_EQ(static_cast<unsigned>(SW_HIDE), runs[i].showWindow);
        if (i > 0) {
            EXPECT_LE(runs[i - 1].end, runs[i].start) << "two runs overlapped";
        }
    }
    // Each started command is waited for with at least one pause.
    EXPECT_GE(ImportSeams::sleepCalls, WAKE_DEVICE_COUNT);
    ExpectLaunchHandlesClosed(WAKE_DEVICE_COUNT);
}

TEST_F(WakePhaseTest, WaitsForASlowToolToEnd)
{
    SetPowercfgBehaviour(log, "1000", "");

    RunWakeCommand(WakeDeviceTable[0]);
    FILETIME returned;
    GetSystemTimePreciseAsFileTime(&returned);

    // The stand-in writes its line as it ends, so the line proves the wait.
    std::vector<PowercfgRun> runs = ReadPowercfgLog(log);
    ASSERT_EQ(1u, runs.size());
    EXPECT_GE(ImportSeams::sleepCalls, 3);
    // The same clock as the stand-in's, in 100 ns ticks.
    unsigned long long returnedAt =
        (static_cast<unsigned long long>(returned.dwHighDateTime) << 32) | returned.dwLowDateTime;
    EXPECT_GE(returnedAt, runs[0].end + 250 * 10000ULL)
        << "a lower bound for the rule that the end is noticed one pause late: after the read "
           "that finds the tool ended, a whole 300 ms pause still passes";
    ExpectLaunchHandlesClosed(1);
}

TEST_F(WakePhaseTest, ToolExitingWithStillActiveCodeDoesNotHang)
{
    SetPowercfgBehaviour(log, "", "259");

    RunWakeCommand(WakeDeviceTable[0]);

    EXPECT_EQ(1u, ReadPowercfgLog(log).size());
    EXPECT_GE(ImportSeams::sleepCalls, 1);
    ExpectLaunchHandlesClosed(1);
}

TEST_F(WakePhaseTest, MissingToolMeansEveryLaunchFailsWithoutAPause)
{
    TempFolder emptySystem;
    ImportSeams::systemDirectory = emptySystem.Path().c_str();

    RunAllEntries();

    EXPECT_EQ(0, ImportSeams::sleepCalls);
    EXPECT_TRUE(ReadPowercfgLog(log).empty());
    ExpectLaunchHandlesClosed(0);
}

// The wait's rule: read the exit code, leave if it cannot be read, pause,
// then leave if the read showed the tool ended. So the end is noticed one
// pause late, and a tool that ends at once still costs one pause.
struct WaitCase
{
    const char *name;
    std::vector<ImportSeams::ProcessState> states; // as each read finds the tool
    LONG pauses;
};

void PrintTo(const WaitCase &c, std::ostream *os)
{
    *os << c.name;
}

class WaitTest : public WakePhaseTest, public ::testing::WithParamInterface<WaitCase>
{
};

const ImportSeams::ProcessState kRunning = {TRUE, STILL_ACTIVE, FALSE};
const ImportSeams::ProcessState kEnded = {TRUE, 0, TRUE};
const ImportSeams::ProcessState kEndedWithStillActiveCode = {TRUE, STILL_ACTIVE, TRUE};
const ImportSeams::ProcessState kUnreadable = {FALSE, 0, FALSE};

TEST_P(WaitTest, PausesOnceMoreAfterEachReadThatFindsTheToolRunning)
{
    const WaitCase &c = GetParam();
    ImportSeams::processStates = c.states;
    // The real stand-in may outlive the wait here: it writes no log.
    SetPowercfgBehaviour("", "", "");

    RunWakeCommand(WakeDeviceTable[0]);

    EXPECT_EQ(static_cast<LONG>(c.states.size()), ImportSeams::exitCodeReads)
        << "the exit code was read again after the wait should have ended";
    EXPECT_EQ(c.pauses, ImportSeams::sleepCalls);
    ExpectLaunchHandlesClosed(1);
}

INSTANTIATE_TEST_SUITE_P(
    Wait, WaitTest,
    ::testing::Values(
        WaitCase{"EndedAtTheFirstRead", {kEnded}, 1},
        WaitCase{"EndedAtTheSecondRead", {kRunning, kEnded}, 2},
        WaitCase{"EndedAtTheFourthRead", {kRunning, kRunning, kRunning, kEnded}, 4},
        // Only the handle tells that such a tool has ended.
        WaitCase{"EndedWithStillActiveCode", {kEndedWithStillActiveCode}, 1},
        WaitCase{"RunningThenEndedWithStillActiveCode", {kRunning, kEndedWithStillActiveCode}, 2},
        WaitCase{"UnreadableAtOnce", {kUnreadable}, 0},
        WaitCase{"UnreadableWhileRunning", {kRunning, kUnreadable}, 1}),
    [](const ::testing::TestParamInfo<WaitCase> &info) { return std::string(info.param.name); });

// A copy of the stand-in where a careless lookup of the tool would find it,
// removed again however the test ends. An existing file is never replaced.
class Decoy
{
public:
    explicit Decoy(const std::string &path)
        : m_path(path),
          m_placed(CopyFileA(SystemTool().c_str(), path.c_str(), TRUE) != FALSE)
    {
    }
    ~Decoy()
    {
        if (m_placed)
            DeleteFileA(m_path.c_str());
    }
    bool Placed() const { return m_placed; }
    const std::string &Path() const { return m_path; }

private:
    std::string m_path;
    bool m_placed;
};

// Makes a folder the current one, and the previous one current again after.
class CurrentFolder
{
public:
    explicit CurrentFolder(const std::string &path)
    {
        GetCurrentDirectoryA(sizeof(m_previous), m_previous);
        m_changed = SetCurrentDirectoryA(path.c_str()) != FALSE;
    }
    ~CurrentFolder()
    {
        if (m_changed)
            SetCurrentDirectoryA(m_previous);
    }
    bool Changed() const { return m_changed; }

private:
    char m_previous[MAX_PATH] = "";
    bool m_changed = false;
};

TEST_F(WakePhaseTest, UnknownSystemDirectoryMeansNoLaunch)
{
    // Where a fallback would look: the current drive's root and the current
    // folder. Both copies would log their run.
    CurrentFolder current(folder.Path());
    ASSERT_TRUE(current.Changed());
    Decoy atRoot(folder.Path().substr(0, 3) + "powercfg.exe");
    Decoy inCurrent(folder.File("powercfg.exe"));
    ASSERT_TRUE(atRoot.Placed()) << atRoot.Path() << " exists already or cannot be written";
    ASSERT_TRUE(inCurrent.Placed()) << inCurrent.Path();
    ImportSeams::systemDirectory = "";

    RunAllEntries();

    EXPECT_TRUE(ImportSeams::launchParameters.empty()) << "a launch was tried";
    EXPECT_EQ(0, ImportSeams::sleepCalls);
    EXPECT_TRUE(ReadPowercfgLog(log).empty());
    ExpectLaunchHandlesClosed(0);
}

TEST_F(WakePhaseTest, DecoysBesideTheProgramAndInTheCurrentFolderNeverRun)
{
    char self[MAX_PATH];
    GetModuleFileNameA(NULL, self, sizeof(self));
    std::string besideProgram(self);
    besideProgram = besideProgram.substr(0, besideProgram.rfind('\\')) + "\\powercfg.exe";
    Decoy atProgram(besideProgram);
    Decoy inCurrent(folder.File("powercfg.exe"));
    ASSERT_TRUE(atProgram.Placed()) << atProgram.Path() << " exists already or cannot be written";
    ASSERT_TRUE(inCurrent.Placed()) << inCurrent.Path();
    CurrentFolder current(folder.Path());
    ASSERT_TRUE(current.Changed());

    RunWakeCommand(WakeDeviceTable[0]);

    std::vector<PowercfgRun> runs = ReadPowercfgLog(log);
    ASSERT_EQ(1u, runs.size());
    EXPECT_EQ(Lower(SystemTool()), Lower(runs[0].program));
    ExpectLaunchHandlesClosed(1);
}

} // namespace
