// The error report and the notice box: the run-failed flag, the quiet mode of
// an unattended command list, reports that arrive while one is showing, and
// reports made on another thread.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "doubles/report_record.h"
#include "support/report.h"

namespace {

// A command list as the shell registers it; stopping it may report again,
// as the queued exit command can.
struct FakeList {
    bool active = false;
    int stops = 0;
    const char* reportOnStop = nullptr;
};
FakeList g_list;

bool ListActive() { return g_list.active; }
void ListStop()
{
    g_list.active = false;
    ++g_list.stops;
    if (g_list.reportOnStop) APP_Error(g_list.reportOnStop);
}

class Reports : public ::testing::Test {
protected:
    void SetUp() override
    {
        APP_RecordClear();
        g_list = FakeList{};
        APP_SetCommandListHooks({ListActive, ListStop, nullptr});
        APP_SetGuiThread();
    }
    void TearDown() override { APP_RecordClear(); }
};

TEST_F(Reports, AnErrorSetsTheFlagAndWaitsForTheUser)
{
    EXPECT_EQ(APP_GetRunFailed(), 0);
    APP_Error("Could not open file");
    EXPECT_EQ(APP_GetRunFailed(), 1);
    const auto shown = APP_RecordedErrorDetails();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Could not open file");
    EXPECT_EQ(shown[0].timed_ms, 0u);
    EXPECT_EQ(g_list.stops, 0);
}

TEST_F(Reports, DuringACommandListTheListEndsAndTheBoxClosesItself)
{
    g_list.active = true;
    APP_Error("Could not connect to target");
    EXPECT_EQ(g_list.stops, 1);
    EXPECT_FALSE(g_list.active);
    const auto shown = APP_RecordedErrorDetails();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].timed_ms, 2000u);
    EXPECT_EQ(APP_GetRunFailed(), 1);
}

TEST_F(Reports, AReportMadeWhileOneShowsOnlySetsTheFlag)
{
    g_list.active = true;
    g_list.reportOnStop = "Illegal COM port!";
    APP_Error("Could not connect to target");
    EXPECT_EQ(APP_RecordedErrors(), std::vector<std::string>{"Could not connect to target"});
    EXPECT_EQ(APP_GetRunFailed(), 1);
    // Once the first report is gone, the next one shows again.
    APP_Error("Nothing to save");
    EXPECT_EQ(APP_RecordedErrors().size(), 2u);
}

TEST_F(Reports, NoticesAreSilentWhileAListRunsAndNeverSetTheFlag)
{
    APP_RecordSetNotifyResult(7);
    EXPECT_EQ(APP_Notify(nullptr, "Password to long", "Password", APP_MB_ICONEXCLAMATION), 7);
    g_list.active = true;
    EXPECT_EQ(APP_Notify(nullptr, "Job succeed ", "Auto", APP_MB_OK), 0);
    // A plain message box shows also during a list.
    EXPECT_EQ(APP_MessageBox(nullptr, "Valid command line options:", "Commandline", APP_MB_OK), 7);
    const auto notices = APP_RecordedNotices();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].text, "Password to long");
    EXPECT_EQ(notices[0].caption, "Password");
    EXPECT_EQ(notices[0].style, unsigned{APP_MB_ICONEXCLAMATION});
    EXPECT_EQ(notices[1].caption, "Commandline");
    EXPECT_EQ(APP_GetRunFailed(), 0);
    EXPECT_EQ(g_list.stops, 0);
}

TEST_F(Reports, OnceTheMainWindowIsGoneErrorsOnlySetTheFlag)
{
    int window = 0;
    APP_SetMainWindow(&window);
    APP_Error("Nothing to save");
    APP_SetMainWindow(nullptr);   // the frame was destroyed
    APP_Error("Could not connect to target");
    EXPECT_EQ(APP_RecordedErrors(), std::vector<std::string>{"Nothing to save"});
    EXPECT_EQ(APP_GetRunFailed(), 1);
}

TEST_F(Reports, AReportFromAnotherThreadIsShownByTheGuiThread)
{
    std::thread worker([] { APP_Error("Port not available"); });
    worker.join();
    // The flag is up at once; nothing was shown on the worker.
    EXPECT_EQ(APP_GetRunFailed(), 1);
    EXPECT_TRUE(APP_RecordedErrors().empty());
    EXPECT_EQ(APP_RecordedWakes(), 1);

    APP_ShowQueuedErrors();
    const auto shown = APP_RecordedErrorDetails();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Port not available");
    EXPECT_EQ(shown[0].thread, std::this_thread::get_id());
    APP_ShowQueuedErrors();   // the queue is empty now
    EXPECT_EQ(APP_RecordedErrors().size(), 1u);
}

TEST_F(Reports, QueuedReportsAreShownInOrderAndEndAListLikeAnyOther)
{
    g_list.active = true;
    std::thread worker([] {
        APP_Error("SetupComm failed");
        APP_Error("SetCommTimeouts failed");
    });
    worker.join();
    EXPECT_EQ(g_list.stops, 0);   // the list belongs to the GUI thread
    APP_ShowQueuedErrors();
    EXPECT_EQ(g_list.stops, 1);
    const auto shown = APP_RecordedErrorDetails();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, "SetupComm failed");
    EXPECT_EQ(shown[0].timed_ms, 2000u);
    EXPECT_EQ(shown[1].text, "SetCommTimeouts failed");
    EXPECT_EQ(shown[1].timed_ms, 0u);   // the list had ended with the first
}

}   // namespace
