#include <gtest/gtest.h>

#include "NightjarApp.h"
#include "TempFolder.h"
#include "WakeDeviceTable.h"
#include "WmiTestFixture.h"

namespace {

struct RunCase
{
    const char *name;
    std::vector<FakeInstance> probe;
    LONG failCoInitializeExCall;
    const char *failingStep;
    int connections; // WMI sessions opened
    bool adapterChanged;
};

void PrintTo(const RunCase &c, std::ostream *os)
{
    *os << c.name;
}

class RunTest : public WmiTest
{
protected:
    void SetUp() override
    {
        WmiTest::SetUp();
        // No tool: the wake phase costs nothing here and is tested on its own.
        ImportSeams::systemDirectory = noTools.Path().c_str();
    }

    TempFolder noTools;
};

class RunSequenceTest : public RunTest, public ::testing::WithParamInterface<RunCase>
{
};

TEST_P(RunSequenceTest, RunsTheWmiPhaseAsFarAsItCan)
{
    const RunCase &c = GetParam();
    world.classes[kProbeClass] = c.probe;
    world.classes[kAdapterClass] = {NamedAdapter("marvell", kMarvellName)};
    if (c.failingStep != NULL)
        world.failures[c.failingStep] = WBEM_E_ACCESS_DENIED;
    ImportSeams::failCoInitializeExCall = c.failCoInitializeExCall;

    CNightjarApp app;
    EXPECT_FALSE(app.InitInstance());

    EXPECT_EQ(static_cast<size_t>(c.connections), world.CallsStartingWith("ConnectServer").size());
    // Each operation sets the process's COM security again, the same way.
    EXPECT_EQ(std::vector<std::string>(c.connections, kSecurityArguments),
              ImportSeams::coInitializeSecurityCalls);
    // Every apartment entry that succeeded was left again by its operation.
    LONG entered = ImportSeams::coInitializeExCalls - (c.failCoInitializeExCall != 0 ? 1 : 0);
    EXPECT_EQ(entered, ImportSeams::coUninitializeCalls);
    EXPECT_TRUE(ThreadOutsideApartment());
    EXPECT_EQ(0, world.liveObjects);
    // The WMI helper object is gone, and took its registration with it.
    EXPECT_EQ(NULL, AfxGetApp());
    EXPECT_EQ(0, ImportSeams::sleepCalls);

    std::vector<std::string> puts = world.CallsStartingWith("Put ");
    if (c.connections == 2) {
        ASSERT_EQ(1u, puts.size());
        EXPECT_NE(std::string::npos, puts[0].find("value=bool:-1 type=0")) << puts[0];
    } else {
        EXPECT_TRUE(puts.empty());
    }
    EXPECT_EQ(c.adapterChanged ? "bool:-1" : "bool:0",
              DescribeVariant(world.FindInstance(kAdapterClass, "marvell")
                                  ->Find(L"EnableWakeOnMagicPacketOnly")
                                  ->Get()));
}

INSTANTIATE_TEST_SUITE_P(
    Run, RunSequenceTest,
    ::testing::Values(
        RunCase{"Typical", {ProbeInstance("entry", OwnedVariant::Int(1))}, 0, NULL, 2, true},
        RunCase{"ProbeValueIsNotPassedOn",
                {ProbeInstance("entry", OwnedVariant::String(L"off"))},
                0,
                NULL,
                2,
                true},
        // The probe's value is dropped with VariantClear, or its object lives on.
        RunCase{"ProbeValueIsAnObject",
                {ProbeInstance("entry", OwnedVariant::Object())},
                0,
                NULL,
                2,
                true},
        RunCase{"ProbeFindsNothing", {}, 0, NULL, 1, false},
        RunCase{"ProbeFails",
                {ProbeInstance("entry", OwnedVariant::Int(1))},
                0,
                "query:T_RoutineEntry",
                1,
                false},
        RunCase{"FirstApartmentEntryFails",
                {ProbeInstance("entry", OwnedVariant::Int(1))},
                1,
                NULL,
                0,
                false},
        RunCase{"SecondApartmentEntryFails",
                {ProbeInstance("entry", OwnedVariant::Int(1))},
                2,
                NULL,
                1,
                false},
        RunCase{"StoreFails",
                {ProbeInstance("entry", OwnedVariant::Int(1))},
                0,
                "putinstance",
                2,
                false}),
    [](const ::testing::TestParamInfo<RunCase> &info) { return std::string(info.param.name); });

// A Windows without SetDefaultDllDirectories: the entry finds no kernel32,
// or a kernel32 without the function, and the whole run still happens.
struct EntryCase
{
    const char *name;
    ImportSeams::Kernel32 kernel32;
};

void PrintTo(const EntryCase &c, std::ostream *os)
{
    *os << c.name;
}

class EntryTest : public RunTest, public ::testing::WithParamInterface<EntryCase>
{
};

TEST_P(EntryTest, RunsWithoutTheDllSearchRestriction)
{
    ImportSeams::kernel32 = GetParam().kernel32;
    world.classes[kProbeClass] = {ProbeInstance("entry", OwnedVariant::Int(1))};
    world.classes[kAdapterClass] = {NamedAdapter("marvell", kMarvellName)};
    char commandLine[] = "";

    CNightjarApp app;
    EXPECT_EQ(0, WinMain(GetModuleHandleW(NULL), NULL, commandLine, SW_SHOWNORMAL));

    EXPECT_EQ(1, ImportSeams::kernel32Lookups) << "the entry looks for the function in kernel32";
    EXPECT_EQ(std::vector<std::string>(WakeDeviceTable, WakeDeviceTable + WAKE_DEVICE_COUNT),
              ImportSeams::launchParameters);
    EXPECT_EQ(2u, world.CallsStartingWith("ConnectServer").size());
    EXPECT_EQ(1u, world.CallsStartingWith("PutInstance ").size());
    EXPECT_EQ("bool:-1", DescribeVariant(world.FindInstance(kAdapterClass, "marvell")
                                             ->Find(L"EnableWakeOnMagicPacketOnly")
                                             ->Get()));
    EXPECT_EQ(0, world.liveObjects);
}

INSTANTIATE_TEST_SUITE_P(
    OldWindows, EntryTest,
    ::testing::Values(EntryCase{"Kernel32NotFound", ImportSeams::Kernel32::Missing},
                      EntryCase{"FunctionNotFound", ImportSeams::Kernel32::WithoutDllDirectories}),
    [](const ::testing::TestParamInfo<EntryCase> &info) { return std::string(info.param.name); });

} // namespace
