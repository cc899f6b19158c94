// What a run hands its parent (job, target and summary records) and the
// report line the parent makes of it.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "console_text.h"
#include "parent.h"
#include "report.h"
#include "summary.h"

namespace {

TEST(FlashRecords, AJobComesBackAsItWent)
{
    ConsoleJob j;
    j.title = "Programming\ttarget";
    j.bytes = 65536;
    j.seconds = 6.736125;
    j.result = 1;
    j.countsBytes = true;
    j.retries = 4;
    j.message = "Error occured: 0\non address 0";
    ConsoleJob back;
    ASSERT_TRUE(CONSOLE_ParseJob(CONSOLE_JobRecord(j), &back));
    EXPECT_EQ(back.title, "Programming target");
    EXPECT_EQ(back.bytes, 65536);
    EXPECT_NEAR(back.seconds, 6.736125, 1e-6);
    EXPECT_EQ(back.result, 1);
    EXPECT_TRUE(back.countsBytes);
    EXPECT_EQ(back.retries, 4);
    EXPECT_EQ(back.message, "Error occured: 0 on address 0");
    EXPECT_FALSE(CONSOLE_ParseJob("Clear target\t0\t5", &back));
    EXPECT_FALSE(CONSOLE_ParseJob("Clear target\tx\t5\t0\t0\t0\t", &back));
}

TEST(FlashRecords, ATargetAndASummaryComeBackAsTheyWent)
{
    FlashTarget t;
    t.known = true;
    t.version = 112;
    t.cpu = "RX62N";
    t.app = "KAL\tUNA";
    t.rangeStart[0] = 0x10000;
    t.rangeLength[0] = 0x40000;
    t.rangeStart[1] = 0xFFFF0000;
    t.rangeLength[1] = 0x100;
    FlashTarget tb;
    ASSERT_TRUE(FLASH_ParseTarget(FLASH_TargetRecord(t), &tb));
    EXPECT_EQ(tb.app, "KAL UNA");
    EXPECT_EQ(tb.rangeStart[1], 0xFFFF0000u);
    EXPECT_EQ(FLASH_TargetText(tb),
              "BTL V1.12, CPU RX62N, application KAL UNA, range 10000-4FFFF and FFFF0000-FFFF00FF");
    FlashTarget refused;
    refused.known = refused.passwordRefused = true;
    ASSERT_TRUE(FLASH_ParseTarget(FLASH_TargetRecord(refused), &tb));
    EXPECT_TRUE(tb.passwordRefused);
    EXPECT_EQ(FLASH_TargetText(tb), "password refused");

    FlashSummary s;
    s.status = 1;
    s.result = "FAILED";
    s.bytes = 1200;
    s.ranges = "1000-1BB7";
    s.crc = "8978";
    s.seconds = 2.5;
    s.reason = "Auto stopped: Program failed";
    s.dataBytes = 3000;
    s.step = "Programming target";
    FlashSummary sb;
    ASSERT_TRUE(FLASH_ParseSummary(FLASH_SummaryRecord(s), &sb));
    EXPECT_EQ((std::vector<std::string>{sb.result, sb.ranges, sb.crc, sb.reason, sb.step}),
              (std::vector<std::string>{s.result, s.ranges, s.crc, s.reason, s.step}));
    EXPECT_EQ(sb.dataBytes, 3000);
    EXPECT_EQ(sb.bytes, 1200);
    EXPECT_FALSE(FLASH_ParseSummary("1\t0\t0\tFAILED\t-\t-\twhy", &sb));   // a field short
}

nlohmann::json Line(const FlashRecord& r)
{
    const std::string line = FLASH_RecordLine(r);
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line, ended";
    return nlohmann::json::parse(line);
}

TEST(FlashReport, ARefusedPasswordIsAllTheTargetSaid)
{
    FlashRecord r;
    r.started = std::chrono::system_clock::now();
    r.device = "/dev/ttyUSB1";
    r.target.known = true;
    r.target.passwordRefused = true;
    r.target.cpu = "never shown";
    r.summary.status = 1;
    r.summary.result = "FAILED";
    r.summary.crc = "-";
    r.summary.ranges = "-";
    r.summary.reason = "Could not connect to target";
    r.summary.step = "Connect";
    const nlohmann::json j = Line(r);
    EXPECT_EQ(j["target"], nlohmann::json({{"password_accepted", false}}));
    EXPECT_TRUE(j["stable_name"].is_null());
    EXPECT_TRUE(j["firmware"].is_null());
    EXPECT_EQ(j["failed_step"], "Connect");
    EXPECT_EQ(j["message"], "Could not connect to target");
    EXPECT_TRUE(j["jobs"].empty());
    EXPECT_TRUE(j["bytes_per_second"].is_null());
}

TEST(FlashReport, JobsAndNumbers)
{
    FlashRecord r;
    r.device = "d";
    r.firmware = "no/such/fw.mot";
    r.summary.status = 0;
    r.summary.result = "done";
    r.summary.bytes = 65536;
    r.summary.seconds = 6.8671234;
    r.summary.crc = "8029";
    r.summary.ranges = "10000-1FFFF";
    r.summary.dataBytes = 65536;
    r.summary.reason = "left out when it succeeded";
    ConsoleJob clear;
    clear.title = "Clear target";
    clear.bytes = 2;   // the dialog's 0 to 2 counts no bytes
    clear.seconds = 0.0571;
    ConsoleJob program;
    program.title = "Programming target";
    program.countsBytes = true;
    program.bytes = 65536;
    program.seconds = 6.736;
    program.message = "not told for a job that succeeded";
    r.jobs = {clear, program};
    const nlohmann::json j = Line(r);
    EXPECT_EQ(j["firmware"]["file"], "no/such/fw.mot");
    EXPECT_EQ(j["firmware"]["crc"], "8029");
    EXPECT_EQ(j["seconds"], 6.867);
    EXPECT_EQ(j["bytes_per_second"], 9543.4);   // 65536 / 6.8671234
    EXPECT_TRUE(j["message"].is_null());
    EXPECT_TRUE(j["failed_step"].is_null());
    EXPECT_TRUE(j["jobs"][0]["bytes"].is_null());
    EXPECT_EQ(j["jobs"][0]["seconds"], 0.057);
    EXPECT_EQ(j["jobs"][1]["bytes"], 65536);
    EXPECT_EQ(j["jobs"][1]["bytes_per_second"], 9729.2);   // 65536 / 6.736
    EXPECT_EQ(j["jobs"][1]["result"], "ok");
    EXPECT_TRUE(j["jobs"][1]["message"].is_null());
}

TEST(FlashReport, NamesThatAreNoTextDoNotBreakTheLine)
{
    FlashRecord r;
    r.device = "/dev/tty\xff\xfe";
    r.target.known = true;
    r.target.cpu = std::string("RX\x80", 3);
    r.summary.result = "done";
    const nlohmann::json j = Line(r);
    EXPECT_EQ(j["device"], "/dev/tty\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(j["target"]["cpu"], "RX\xEF\xBF\xBD");
}

TEST(FlashDevices, OneDeviceThroughSeveralPathsIsOne)
{
    const std::vector<KfDevice> found = {
        {"/dev/serial/by-id/usb-FTDI_A-if00-port0", "/dev/ttyUSB0"},
        {"/dev/serial/by-id/usb-FTDI_B-if00-port0", "/dev/ttyUSB1"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"/dev/ttyACM0", "/dev/ttyACM0"},
    };
    const std::vector<FlashDevice> d = FLASH_MergeDevices(found);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].path, "/dev/ttyUSB0");   // the short name to show
    EXPECT_EQ(d[0].stableName, "/dev/serial/by-id/usb-FTDI_A-if00-port0");
    EXPECT_EQ(d[1].path, "/dev/serial/by-id/usb-FTDI_B-if00-port0");   // only reached through its link
    EXPECT_EQ(d[1].stableName, "/dev/serial/by-id/usb-FTDI_B-if00-port0");
    EXPECT_EQ(d[2].path, "/dev/ttyACM0");
    EXPECT_EQ(d[2].stableName, "");
}

}   // namespace
