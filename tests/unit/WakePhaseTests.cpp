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

TEST(WakeDeviceTableTest, HoldsTheEightControllersInOrder)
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
    ASSERT_EQ(8, WAKE_DEVICE_COUNT);
    for (int i = 0; i < WAKE_DEVICE_COUNT; ++i)
        EXPECT_STREQ(expected[i], WakeDeviceTable[i]) << "entry " << i + 1;
}

TEST_F(WakePhaseTest, LaunchesEachEntryHiddenInOrderOneAtATime)
{
    RunAllEntries();

    std::vector<PowercfgRun> runs = ReadPowercfgLog(log);
    ASSERT_EQ(8u, runs.size());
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
    EXPECT_GE(ImportSeams::sleepCalls, 8);
    ExpectLaunchHandlesClosed(8);
}

TEST_F(WakePhaseTest, WaitsForASlowToolToEnd)
{
    SetPowercfgBehaviour(log, "1000", "");

    RunWakeCommand(WakeDeviceTable[0]);

    // The stand-in writes its line as it ends, so the line proves the wait.
    ASSERT_EQ(1u, ReadPowercfgLog(log).size());
    EXPECT_GE(ImportSeams::sleepCalls, 3);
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

TEST_F(WakePhaseTest, MissingToolMeansEightFailedLaunchesWithoutAPause)
{
    TempFolder emptySystem;
    ImportSeams::systemDirectory = emptySystem.Path().c_str();

    RunAllEntries();

    EXPECT_EQ(0, ImportSeams::sleepCalls);
    EXPECT_TRUE(ReadPowercfgLog(log).empty());
    ExpectLaunchHandlesClosed(0);
}

TEST_F(WakePhaseTest, UnknownSystemDirectoryMeansNoLaunch)
{
    ImportSeams::systemDirectory = "";

    RunAllEntries();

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
    std::string inCurrent = folder.File("powercfg.exe");
    ASSERT_TRUE(CopyFileA(SystemTool().c_str(), besideProgram.c_str(), FALSE));
    ASSERT_TRUE(CopyFileA(SystemTool().c_str(), inCurrent.c_str(), FALSE));
    char previous[MAX_PATH];
    GetCurrentDirectoryA(sizeof(previous), previous);
    SetCurrentDirectoryA(folder.Path().c_str());

    RunWakeCommand(WakeDeviceTable[0]);

    SetCurrentDirectoryA(previous);
    DeleteFileA(besideProgram.c_str());
    DeleteFileA(inCurrent.c_str());
    std::vector<PowercfgRun> runs = ReadPowercfgLog(log);
    ASSERT_EQ(1u, runs.size());
    EXPECT_EQ(Lower(SystemTool()), Lower(runs[0].program));
    ExpectLaunchHandlesClosed(1);
}

} // namespace
