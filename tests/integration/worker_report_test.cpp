// An error found on the link worker: a port that cannot be opened at the
// worker's first poll. The report reaches the user through the GUI thread,
// while the GUI side reports errors of its own.
#include <unistd.h>

#include "link_fixture.h"
#include "support/settings_store.h"

namespace {

TEST(WorkerReports, APortMissingAtTheFirstPollIsShownByTheGuiThread)
{
    char folder[] = "/tmp/kal-report-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    setenv("KAL_DATA_FOLDER", folder, 1);
    APP_SettingsReset();
    ASSERT_EQ(APP_SetSettingString("COM", "VPort", "/nonexistent/kal-tty"), 0);
    COM_ResetModule();
    APP_RecordClear();
    ViewLog_RecordClear();
    APP_SetGuiThread();
    LINK_SetTransport(nullptr);   // the real protocol over the POSIX port

    LINK_Start();   // its first poll opens the port
    APP_Error("Could not connect to target");
    EXPECT_EQ(APP_GetRunFailed(), 1);
    ASSERT_TRUE(WaitFor([] { return APP_RecordedWakes() >= 1; }, 5000));
    APP_ShowQueuedErrors();
    LINK_Stop();

    const auto shown = APP_RecordedErrorDetails();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, "Could not connect to target");
    EXPECT_EQ(shown[1].text, "Port not available");
    for (const AppRecordedError& e : shown) EXPECT_EQ(e.thread, std::this_thread::get_id()) << e.text;
    EXPECT_EQ(APP_RecordedWakes(), 1);   // reported once, not at every poll

    COM_ResetModule();
    APP_RecordClear();
    APP_SettingsReset();
}

}   // namespace
