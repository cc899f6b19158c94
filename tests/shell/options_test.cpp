// Applying the options sheet while the link worker polls: a port that does
// not open is reported and leaves the old port in force, and the link comes
// back on it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "answering_target.h"
#include "doubles/fake_device.h"
#include "doubles/temp_settings.h"
#include "shell/options.h"
#include "support/report.h"

namespace {

COM_Settings Port(const char* name)
{
    COM_Settings s{};
    s.baud_rate = 57600;
    std::snprintf(s.port_name, sizeof s.port_name, "%s", name);
    s.byte_size = 8;
    return s;
}

class ApplyOptions : public FakeDeviceTest {
protected:
    void SetUp() override
    {
        FakeDeviceTest::SetUp();
        ViewLog_RecordClear();
        ASSERT_EQ(COM_Reconfigure(Port("COM1")), 0);
        {
            std::lock_guard<std::mutex> hold(g_answering.lock);
            g_answering.seen.clear();
        }
        LINK_SetTransport(&kAnswering);
        LINK_Start();
        ASSERT_TRUE(WaitFor([] { return LINK_IsConnected() == 1; }));
        // As the sheet's pages initialise.
        g_options = OptionsState{};
        ASSERT_EQ(COM_GetSettings(&g_options.current.port), 0);
        APP_GetPassword(g_options.current.password);
        g_options.pending = g_options.current;
    }
    void TearDown() override
    {
        LINK_Stop();
        LINK_SetTransport(nullptr);
        FakeDeviceTest::TearDown();
    }
    std::string PortInForce()
    {
        COM_Settings s{};
        return COM_GetSettings(&s) == 0 ? s.port_name : "(closed)";
    }
};

TEST_F(ApplyOptions, APortThatDoesNotOpenLeavesTheOldPortInForce)
{
    APP_OptionsSetPort(g_options.pending, "COM7");
    EXPECT_EQ(APP_ApplyOptions(), 1);
    ASSERT_EQ(APP_RecordedErrors().size(), 1u);
    EXPECT_EQ(APP_RecordedErrors()[0], "Port not available");
    EXPECT_EQ(PortInForce(), "COM1");
    EXPECT_EQ(dev.open_handles, 1) << "the old port is open again";
    EXPECT_STREQ(g_options.pending.port.port_name, "COM1") << "the sheet shows the old port";
    EXPECT_FALSE(APP_OptionsDiffer(g_options.pending, g_options.current));
    std::string stored;
    ASSERT_TRUE(TEMP_SettingsGet("COM", "VPort", &stored));
    EXPECT_EQ(stored, "COM1");

    // The link comes back on the old port.
    EXPECT_EQ(LINK_IsRunning(), 1);
    EXPECT_TRUE(WaitFor([] { return LogCount("Connected with target\r\n") == 2; })) << ViewLog_RecordedText();
    {
        std::lock_guard<std::mutex> hold(g_answering.lock);
        ASSERT_FALSE(g_answering.seen.empty());
        EXPECT_EQ(g_answering.seen.back(), "COM1");
    }

    // A port that exists is taken as before.
    APP_OptionsSetPort(g_options.pending, "COM3");
    EXPECT_EQ(APP_ApplyOptions(), 0);
    EXPECT_EQ(PortInForce(), "COM3");
    EXPECT_EQ(APP_RecordedErrors().size(), 1u);
}

}   // namespace
