// Applying the options sheet: a port name or password that the settings file
// could not keep is refused with a message and goes back to what is in
// force; the sheet's other values still apply.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/fake_device.h"
#include "doubles/report_record.h"
#include "link/com.h"
#include "link/link.h"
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

TEST_F(ApplyOptionsTexts, ATextTheSettingsFileCouldNotKeepIsRefused)
{
    const struct {
        const char* port;
        const char* password;
        Strings errors;
    } cases[] = {
        {"CO\"M3", "pw", {kPortRefused}},
        {"COM1\r\n", "pw", {kPortRefused}},
        {"COM1", "new\"pw", {APP_PASSWORD_REFUSED_TEXT}},
        {"\"COM3\"", "a\nb", {kPortRefused, APP_PASSWORD_REFUSED_TEXT}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port + std::string(" / ") + c.password);
        APP_RecordClear();
        APP_OptionsSetPort(g_options.pending, c.port);
        APP_OptionsSetPassword(g_options.pending, c.password);
        EXPECT_EQ(APP_ApplyOptions(), 1);
        EXPECT_EQ(APP_RecordedErrors(), c.errors);
        // Both go back to what is in force; nothing else was there to apply.
        EXPECT_FALSE(APP_OptionsDiffer(g_options.pending, g_options.current));
        EXPECT_EQ(Password(), "pw");
        COM_Settings now{};
        ASSERT_EQ(COM_GetSettings(&now), 0);
        EXPECT_STREQ(now.port_name, "COM1");
    }
}

TEST_F(ApplyOptionsTexts, TheOtherValuesStillApply)
{
    g_options.pending.port.baud_rate = 57600;
    APP_OptionsSetPassword(g_options.pending, "new\"pw");
    EXPECT_EQ(APP_ApplyOptions(), 1);
    LINK_Stop();   // applying started the worker again; the fake device is the test's alone now
    EXPECT_EQ(APP_RecordedErrors(), Strings{APP_PASSWORD_REFUSED_TEXT});
    COM_Settings now{};
    ASSERT_EQ(COM_GetSettings(&now), 0);
    EXPECT_EQ(now.baud_rate, 57600u);
    EXPECT_EQ(g_options.current.port.baud_rate, 57600u);
    EXPECT_EQ(Password(), "pw");
    EXPECT_FALSE(APP_OptionsDiffer(g_options.pending, g_options.current));
}

}   // namespace
