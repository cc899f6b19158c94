// Start-up port settings: the ports present, the stored keys and their
// defaults, and the fall-back to the defaults when the stored port fails.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "answering_target.h"
#include "doubles/fake_device.h"
#include "doubles/view_log_record.h"
#include "link/com.h"
#include "link/link.h"
#include "shell/com_settings.h"
#include "support/report.h"
#include "doubles/report_record.h"
#include "support/settings.h"
#include "doubles/temp_settings.h"

namespace {

class LoadComSettings : public FakeDeviceTest {
protected:
    COM_Settings Current()
    {
        COM_Settings s{};
        EXPECT_EQ(0, COM_GetSettings(&s));
        return s;
    }
};

TEST_F(LoadComSettings, NoPortsReportsAndAppliesNothing)
{
    dev.present.clear();
    APP_LoadComSettings();
    ASSERT_EQ(1u, APP_RecordedErrors().size());
    EXPECT_EQ("No COM ports found in system!", APP_RecordedErrors()[0]);
    EXPECT_TRUE(dev.states.empty());
}

TEST_F(LoadComSettings, FreshStoreUsesFirstPresentPortAndWritesDefaults)
{
    dev.present = {"COM4", "COM9"};
    APP_LoadComSettings();
    EXPECT_TRUE(APP_RecordedErrors().empty());
    COM_Settings s = Current();
    EXPECT_STREQ("COM4", s.port_name);
    EXPECT_EQ(9600u, s.baud_rate);
    EXPECT_EQ(1, s.parity);
    EXPECT_EQ(0, s.stop_bits);
    std::string v;
    ASSERT_TRUE(TEMP_SettingsGet("COM", "Parity", &v));
    EXPECT_EQ("1", v);
    EXPECT_EQ(0, dev.open_handles - 1) << "probe handles closed, the port itself open";
}

// The serial module's first use and the shell read the same stored keys
// and put their own defaults over the missing ones: the module takes a
// missing parity as none and knows no "Port"; the shell writes the first
// run's line settings when no rate is stored and takes "Port" for a missing
// "VPort".
TEST_F(LoadComSettings, TheModuleAndTheShellReadTheSameKeysWithTheirOwnDefaults)
{
    struct Key {
        const char* key;
        const char* value;
    };
    struct Case {
        const char* name;
        std::vector<Key> keys;
        COM_Settings module, shell;   // only rate, parity, stop bits and port compared
    };
    auto settings = [](const char* port, uint32_t baud, uint8_t parity, uint8_t stop) {
        COM_Settings s = COM_DefaultSettings(port);
        s.baud_rate = baud;
        s.parity = parity;
        s.stop_bits = stop;
        return s;
    };
    const COM_Settings d = COM_DefaultSettings("");
    const Case cases[] = {
        {"nothing stored",
         {},
         settings("COM1", d.baud_rate, 0, d.stop_bits),
         settings("COM4", d.baud_rate, 1, 0)},
        {"a rate and a port name",
         {{"Baudrate", "57600"}, {"VPort", "COM9"}},
         settings("COM9", 57600, 0, d.stop_bits),
         settings("COM9", 57600, d.parity, d.stop_bits)},
        {"every key",
         {{"Baudrate", "19200"}, {"Parity", "2"}, {"StopBits", "2"}, {"Port", "7"}},
         settings("COM1", 19200, 2, 2),
         settings("COM8", 19200, 2, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        dev.present = {"COM1", "COM9"};   // the ports the module opens
        for (const Key& k : c.keys) TEMP_SettingsSet("COM", k.key, k.value);
        const COM_Settings module = Current();   // the module's first use
        const COM_Settings shell = APP_ReadStoredComSettings(3);
        for (const auto& [got, want] : {std::pair{module, c.module}, std::pair{shell, c.shell}}) {
            EXPECT_STREQ(got.port_name, want.port_name);
            EXPECT_EQ(got.baud_rate, want.baud_rate);
            EXPECT_EQ(got.parity, want.parity);
            EXPECT_EQ(got.stop_bits, want.stop_bits);
        }
        EXPECT_EQ(APP_RecordedErrors(), std::vector<std::string>{});
    }
}

TEST_F(LoadComSettings, StoredKeysAreApplied)
{
    struct Case {
        const char* name;
        const char* baud;
        const char* port;    // "Port" number, or null
        const char* vport;   // or null
        uint32_t want_baud;
        const char* want_port;
        const char* error;   // or null
    } cases[] = {
        {"vport wins", "57600", "2", "COM3", 57600, "COM3", nullptr},
        {"port number", "115200", "2", "", 115200, "COM3", nullptr},
        {"illegal baud", "12345", nullptr, "COM1", 9600, "COM1",
         "Illegal baudrate! Baudrate has been reset to 9600"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        TEMP_SettingsSet("COM", "Baudrate", c.baud);
        TEMP_SettingsSet("COM", "Parity", "0");
        TEMP_SettingsSet("COM", "StopBits", "2");
        if (c.port) TEMP_SettingsSet("COM", "Port", c.port);
        if (c.vport) TEMP_SettingsSet("COM", "VPort", c.vport);
        APP_LoadComSettings();
        COM_Settings s = Current();
        EXPECT_EQ(c.want_baud, s.baud_rate);
        EXPECT_STREQ(c.want_port, s.port_name);
        EXPECT_EQ(0, s.parity);
        EXPECT_EQ(2, s.stop_bits);
        if (c.error) {
            ASSERT_EQ(1u, APP_RecordedErrors().size());
            EXPECT_EQ(c.error, APP_RecordedErrors()[0]);
        } else {
            EXPECT_TRUE(APP_RecordedErrors().empty());
        }
    }
}

TEST_F(LoadComSettings, FailingStoredPortFallsBackToDefaults)
{
    TEMP_SettingsSet("COM", "Baudrate", "19200");
    TEMP_SettingsSet("COM", "VPort", "COM77");
    APP_LoadComSettings();
    const auto errors = APP_RecordedErrors();
    ASSERT_EQ(2u, errors.size());
    EXPECT_EQ("Port not available", errors[0]);
    EXPECT_EQ("Illegal COM settings! Reset to defaults.", errors[1]);
    COM_Settings s = Current();
    EXPECT_STREQ("COM1", s.port_name);
    EXPECT_EQ(9600u, s.baud_rate);
    EXPECT_EQ(1, s.parity);
    EXPECT_EQ(1, APP_GetRunFailed());
}

// A project with other port settings is opened while the link worker polls:
// the port may change only while no worker uses it.
TEST_F(LoadComSettings, ARunningWorkerIsStoppedWhileThePortChanges)
{
    TEMP_SettingsSet("COM", "Baudrate", "57600");
    TEMP_SettingsSet("COM", "Parity", "0");
    TEMP_SettingsSet("COM", "StopBits", "0");
    TEMP_SettingsSet("COM", "VPort", "COM1");
    APP_LoadComSettings();
    EXPECT_EQ(LINK_IsRunning(), 0) << "at start-up no worker runs, and none is started";
    ViewLog_RecordClear();
    LINK_SetTransport(&kAnswering);
    LINK_Start();
    ASSERT_TRUE(WaitFor([] { return LINK_IsConnected() == 1; }));

    // The same settings again: the worker goes on polling undisturbed.
    APP_LoadComSettings();
    EXPECT_EQ(LogCount("Connnection to target lost\r\n"), 0);

    TEMP_SettingsSet("COM", "VPort", "COM3");
    TEMP_SettingsSet("COM", "Baudrate", "115200");
    APP_LoadComSettings();
    EXPECT_STREQ("COM3", Current().port_name);
    EXPECT_EQ(LogCount("Connnection to target lost\r\n"), 1) << "the worker was not stopped";
    EXPECT_EQ(LINK_IsRunning(), 1) << "the worker was not started again";
    const int polls = g_answering.polls.load();
    EXPECT_TRUE(WaitFor([&] { return g_answering.polls.load() > polls + 5; }));
    EXPECT_EQ(LogCount("Connected with target\r\n"), 2);
    LINK_Stop();
    LINK_SetTransport(nullptr);
    std::lock_guard<std::mutex> hold(g_answering.lock);
    ASSERT_FALSE(g_answering.seen.empty());
    EXPECT_EQ(g_answering.seen.back(), "COM3");
    for (const std::string& port : g_answering.seen) EXPECT_TRUE(port == "COM1" || port == "COM3") << port;
}

}   // namespace
