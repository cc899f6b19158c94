// Applying the options sheet: a port name that the settings file could not
// keep is refused with a message and goes back to what is in force, while
// the sheet's other values still apply; and nothing applies while a job or a
// command list runs.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "doubles/fake_device.h"
#include "doubles/report_record.h"
#include "doubles/view_log_record.h"
#include "link/com.h"
#include "link/link.h"
#include "shell/cmdline.h"
#include "shell/job_guard.h"
#include "shell/options.h"
#include "support/report.h"
#include "support/settings.h"

namespace {

using Strings = std::vector<std::string>;

class ApplyOptionsTexts : public FakeDeviceTest {
protected:
    void SetUp() override
    {
        FakeDeviceTest::SetUp();
        APP_ResetReportState();
        g_options = OptionsState{};
        g_options.current.port.baud_rate = 9600;
        g_options.current.port.byte_size = 8;
        APP_OptionsSetPort(g_options.current, "COM1");
        ASSERT_EQ(COM_Reconfigure(g_options.current.port), 0);
        APP_OptionsSetPassword(g_options.current, "pw");
        ASSERT_EQ(APP_SetPassword("pw", 2), 0);
        g_options.pending = g_options.current;
    }
    void TearDown() override
    {
        LINK_Stop();
        g_options = OptionsState{};
        FakeDeviceTest::TearDown();
    }
    static std::string Password()
    {
        char password[APP_PASSWORD_SIZE];
        APP_GetPassword(password);
        return password;
    }
};

const char kPortRefused[] = "The port name must not contain a double quote (\") or a line break";

// The port name goes into the settings file, where such a text would not
// read back: it is refused. The password is only handed to the bootloader,
// which takes any: it is used, and the user is told it is not stored.
TEST_F(ApplyOptionsTexts, APortNameTheSettingsFileCouldNotKeepIsRefused)
{
    const struct {
        const char* port;
        const char* password;
        Strings errors;
        const char* passwordAfter;
        int notices;
    } cases[] = {
        {"CO\"M3", "pw", {kPortRefused}, "pw", 0},
        {"COM1\r\n", "pw", {kPortRefused}, "pw", 0},
        {"COM1", "new\"pw", {}, "new\"pw", 1},
        {"\"COM3\"", "a\nb", {kPortRefused}, "a\nb", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port + std::string(" / ") + c.password);
        APP_RecordClear();
        APP_OptionsSetPort(g_options.current, "COM1");
        APP_OptionsSetPassword(g_options.current, "pw");
        ASSERT_EQ(APP_SetPassword("pw", 2), 0);
        APP_OptionsSetPort(g_options.pending, c.port);
        APP_OptionsSetPassword(g_options.pending, c.password);
        EXPECT_EQ(APP_ApplyOptions(), c.errors.empty() ? 0 : 1);
        LINK_Stop();   // applying may have started the worker; the fake device is the test's alone
        EXPECT_EQ(APP_RecordedErrors(), c.errors);
        EXPECT_EQ(static_cast<int>(APP_RecordedNotices().size()), c.notices);
        // The port goes back to what is in force; the password is taken.
        EXPECT_FALSE(APP_OptionsDiffer(g_options.pending, g_options.current));
        EXPECT_EQ(Password(), c.passwordAfter);
        EXPECT_STREQ(g_options.current.password, c.passwordAfter);
        COM_Settings now{};
        ASSERT_EQ(COM_GetSettings(&now), 0);
        EXPECT_STREQ(now.port_name, "COM1");
    }
}

TEST_F(ApplyOptionsTexts, APasswordTheSettingsFileCouldNotKeepIsUsedWithTheOtherValues)
{
    g_options.pending.port.baud_rate = 57600;
    APP_OptionsSetPassword(g_options.pending, "new\"pw");
    EXPECT_EQ(APP_ApplyOptions(), 0);
    LINK_Stop();   // applying started the worker again; the fake device is the test's alone now
    EXPECT_TRUE(APP_RecordedErrors().empty());
    ASSERT_EQ(APP_RecordedNotices().size(), 1u);
    EXPECT_EQ(APP_RecordedNotices()[0].text, APP_PASSWORD_NOT_STORED_TEXT);
    COM_Settings now{};
    ASSERT_EQ(COM_GetSettings(&now), 0);
    EXPECT_EQ(now.baud_rate, 57600u);
    EXPECT_EQ(g_options.current.port.baud_rate, 57600u);
    EXPECT_EQ(Password(), "new\"pw");
    EXPECT_FALSE(APP_OptionsDiffer(g_options.pending, g_options.current));
    EXPECT_EQ(APP_GetRunFailed(), 0);
}

// A job may begin while the sheet is open (the first command of a list, run
// by the sheet's own message loop): applying then would stop the worker in
// the middle of it. Nothing applies, the log and the status bar say why,
// and the sheet keeps what the user chose.
TEST_F(ApplyOptionsTexts, NothingAppliesWhileAJobOrACommandListRuns)
{
    static std::vector<std::string> shown;
    shown.clear();
    APP_SetBusyStatusHook([](const char* text) { shown.push_back(text); });
    const char* const kRefused = "Changing the options is not possible while a job runs";
    for (const bool list : {false, true}) {
        SCOPED_TRACE(list ? "a command list that has begun" : "a target command");
        ViewLog_RecordClear();
        shown.clear();
        APP_ResetJobGuard();
        CMDLINE_Init("Tamrin", "", 0, [](int, int) {});
        g_options.pending.port.baud_rate = 57600;
        APP_OptionsSetPassword(g_options.pending, "other");
        std::optional<AppJobScope> command;
        if (list) {
            CMDLINE_Execute("auto", CMDLINE_MainOptions);   // queued, between its commands
            APP_NoteCommandListStarted();
        } else {
            command.emplace();
        }
        std::string reason;
        EXPECT_EQ(APP_ApplyOptions(&reason), 1);
        EXPECT_EQ(reason, kRefused) << "the sheet shows why it stays open";
        command.reset();
        EXPECT_EQ(LINK_IsRunning(), 0) << "the worker was started again";
        COM_Settings now{};
        ASSERT_EQ(COM_GetSettings(&now), 0);
        EXPECT_EQ(now.baud_rate, 9600u);
        EXPECT_EQ(Password(), "pw");
        EXPECT_EQ(g_options.pending.port.baud_rate, 57600u) << "the sheet keeps the user's choice";
        EXPECT_STREQ(g_options.pending.password, "other");
        EXPECT_EQ(g_options.current.port.baud_rate, 9600u);
        EXPECT_EQ(ViewLog_RecordedText(), std::string(kRefused) + "\r\n");
        EXPECT_EQ(shown, std::vector<std::string>{kRefused});
        EXPECT_TRUE(APP_RecordedErrors().empty());
        CMDLINE_Stop();
    }
    APP_SetBusyStatusHook(nullptr);
    APP_ResetJobGuard();
    CMDLINE_Init("", "", 0, nullptr);

    // Idle again: the same values apply, with no reason to tell.
    std::string reason;
    EXPECT_EQ(APP_ApplyOptions(&reason), 0);
    EXPECT_EQ(reason, "");
    LINK_Stop();
    EXPECT_EQ(Password(), "other");
}

}   // namespace
