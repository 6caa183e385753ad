#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WinApp.h"

namespace {

std::vector<std::string> events;

// Like the real application: builds a second application object while it
// runs, which takes over the registration and clears it when destroyed.
class RecordingApp : public CWinApp
{
public:
    BOOL InitApplication() override
    {
        events.push_back("InitApplication");
        return TRUE;
    }
    BOOL InitInstance() override
    {
        events.push_back("InitInstance");
        CWinApp helper;
        return FALSE;
    }
    int ExitInstance() override
    {
        events.push_back(AfxGetApp() == NULL ? "ExitInstance, none registered" : "ExitInstance");
        return 5;
    }
};

TEST(FrameworkTest, EntryRunsTheHooksOnTheObjectItStartedWith)
{
    events.clear();
    RecordingApp app;

    EXPECT_EQ(5, AfxWinMain(GetModuleHandleA(NULL)));

    std::vector<std::string> expected = {"InitApplication", "InitInstance",
                                         "ExitInstance, none registered"};
    EXPECT_EQ(expected, events);
}

TEST(FrameworkTest, RegistrationFollowsConstructionAndDestruction)
{
    CWinApp *first = new CWinApp;
    EXPECT_EQ(first, AfxGetApp());
    {
        CWinApp second;
        EXPECT_EQ(&second, AfxGetApp());
        // Destroying an object that is no longer registered leaves the
        // current one alone.
        delete first;
        EXPECT_EQ(&second, AfxGetApp());
    }
    EXPECT_EQ(NULL, AfxGetApp());
}

TEST(FrameworkTest, BaseHooksSucceedAndExitWithZero)
{
    CWinApp app;
    EXPECT_TRUE(app.InitApplication());
    EXPECT_TRUE(app.InitInstance());
    EXPECT_EQ(0, app.ExitInstance());
}

TEST(FrameworkTest, EntryWithoutAnApplicationFails)
{
    ASSERT_EQ(NULL, AfxGetApp());
    EXPECT_EQ(-1, AfxWinMain(GetModuleHandleA(NULL)));
}

} // namespace
