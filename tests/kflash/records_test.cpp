// What a run hands its parent (job, target and summary records) and the
// report line the parent makes of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <nlohmann/json.hpp>
#include <string>

#include "console_text.h"
#include "children.h"
#include "messages.h"
#include "results.h"
#include "sha256.h"
#include "record.h"
#include "summary.h"

namespace {

// Checks that the message is one line with no newline, then parses it. A refused parse fails the
// test, but the message is still returned so the caller can go on.
FlashMessage Parsed(const std::string& line)
{
    EXPECT_EQ(line.find('\n'), std::string::npos) << "one line";
    FlashMessage m;
    EXPECT_TRUE(FLASH_ParseMessage(line, &m)) << line;
    return m;
}

// Every field must survive the round trip: a tab in the title, a newline in the message, an
// address near the top of 32 bits (0xFFFFFFF0), and seconds to nine decimals. The newline comes
// back even though the message is a single line, so the encoding must escape it.
TEST(FlashMessages, AJobComesBackAsItWent)
{
    ConsoleJob j;
    j.title = "Programming\ttarget";
    j.bytes = 65536;
    j.seconds = 6.736125;
    j.result = 1;
    j.countsBytes = true;
    j.retries = 4;
    j.requests = 300;
    j.syncReads = 2;
    j.inDoubt = 3;
    j.provenBytes = 708;
    j.said = CONSOLE_SAID_REFUSED;
    j.address = 0xFFFFFFF0;
    j.value = 0x41;
    j.message = "Error occured: 0\non address 0";
    // Parsed checks that the job message is one line before it is read back.
    const FlashMessage m = Parsed(FLASH_JobMessage(j));
    ASSERT_EQ(m.kind, FlashMessageKind::job);
    const ConsoleJob& back = m.job;
    EXPECT_EQ(back.title, j.title);
    EXPECT_EQ(back.bytes, 65536);
    EXPECT_NEAR(back.seconds, 6.736125, 1e-9);
    EXPECT_EQ(back.result, 1);
    EXPECT_TRUE(back.countsBytes);
    EXPECT_EQ(
        (std::vector<int64_t>{back.retries, back.requests, back.syncReads, back.inDoubt, back.provenBytes}),
        (std::vector<int64_t>{4, 300, 2, 3, 708}));
    EXPECT_EQ(back.said, CONSOLE_SAID_REFUSED);
    EXPECT_EQ(back.address, 0xFFFFFFF0u);
    EXPECT_EQ(back.value, 0x41);
    EXPECT_EQ(back.message, j.message);
}

// The target text shows version 112 as V1.12. Each range runs from its start to start plus length
// minus one, in hex: 0x10000 + 0x40000 - 1 gives 4FFFF, and 0xFFFF0000 + 0x100 - 1 gives FFFF00FF.
// Two ranges are joined with 'and'. A refused password reduces the whole text to 'password
// refused'.
TEST(FlashMessages, ATargetAndASummaryComeBackAsTheyWent)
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
    // The text is made from the parsed copy, so it also checks the round trip.
    const FlashTarget tb = Parsed(FLASH_TargetMessage(t)).target;
    EXPECT_TRUE(tb.known);
    EXPECT_EQ(tb.app, "KAL\tUNA");
    EXPECT_EQ(tb.rangeStart[1], 0xFFFF0000u);
    EXPECT_EQ(FLASH_TargetText(tb),
              "BTL V1.12, CPU RX62N, application KAL\tUNA, range 10000-4FFFF and FFFF0000-FFFF00FF");
    FlashTarget refused;
    refused.known = refused.passwordRefused = true;
    EXPECT_EQ(FLASH_TargetText(Parsed(FLASH_TargetMessage(refused)).target), "password refused");

    // The summary's strings, counts, seconds, list of areas and target CRC must all come back
    // equal. The area at 0xFFFFFF00 checks that 32-bit values survive.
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
    s.areas = {{0x1000, 0xBB8}, {0xFFFFFF00, 0x100}};
    s.targetCrc = 0xFFFF;
    s.baud = 230400;
    s.connectAttempts = 7;
    const FlashSummary sb = Parsed(FLASH_SummaryMessage(s)).summary;
    EXPECT_EQ((std::vector<std::string>{sb.result, sb.ranges, sb.crc, sb.reason, sb.step}),
              (std::vector<std::string>{s.result, s.ranges, s.crc, s.reason, s.step}));
    EXPECT_EQ(
        (std::vector<int64_t>{sb.status, sb.bytes, sb.dataBytes, sb.targetCrc, sb.baud, sb.connectAttempts}),
        (std::vector<int64_t>{1, 1200, 3000, 0xFFFF, 230400, 7}));
    EXPECT_DOUBLE_EQ(sb.seconds, 2.5);
    ASSERT_EQ(sb.areas.size(), 2u);
    EXPECT_EQ(sb.areas[1].start, 0xFFFFFF00u);
    EXPECT_EQ(sb.areas[1].length, 0x100u);
}

TEST(FlashMessages, TextsKeepEveryByteAndWhatIsNoMessageIsRefused)
{
    // A path in a Windows code page, bytes that are no UTF-8, a control character.
    static const char raw[] = "C:\\Firmware\\M\xE4rz\\fw\x80\xFF.mot\x01";
    const std::string bytes(raw, sizeof raw - 1);
    const FlashMessage m = Parsed(FLASH_TextMessage(FlashMessageKind::error, bytes));
    EXPECT_EQ(m.kind, FlashMessageKind::error);
    EXPECT_EQ(m.text, bytes);
    FlashMessage untouched;
    untouched.text = "as it was";
    for (const std::string& line :
         {std::string("==1234==ERROR: AddressSanitizer: heap-use-after-free"), std::string("{}"),
          std::string(R"({"kind":"log"})"), std::string(R"({"kind":"nonsense","text":"x"})"),
          std::string(R"({"kind":"log","text":5})"), std::string(R"({"kind":"log","text":"\u20ac"})"),
          std::string(R"({"kind":"job","title":"Clear target"})"), std::string(R"([1,2])"),
          std::string(R"({"kind":"log","text":"cut)")}) {
        EXPECT_FALSE(FLASH_ParseMessage(line, &untouched)) << line;
    }
    // A refused parse leaves the output message as it was.
    EXPECT_EQ(untouched.text, "as it was");
    // A progress message made from no bar reads back with barOpen false.
    EXPECT_FALSE(Parsed(FLASH_ProgressMessage(nullptr)).barOpen);
}

// FLASH_TakeLine returns false for a line that is no message. On the board (plain false) a log
// only sets the activity; in plain mode it is also shown. Progress is shown only when its tenth
// changes: 349 of 1000 and 380 of 1000 are both in the third tenth, so the second shows nothing. A
// job keeps only its first text of why. told.error keeps the first error, yet each error is shown
// with 'Error: ' before it.
TEST(FlashMessages, WhatAChildToldAndWhatIsShown)
{
    FlashTold told;
    std::vector<FlashShown> shown;
    // Clears `shown` before each line, so each check sees only what that line produced.
    auto take = [&](const std::string& line, bool plain) {
        shown.clear();
        return FLASH_TakeLine(told, line, plain, &shown);
    };
    EXPECT_FALSE(take("Segmentation fault", true));
    ASSERT_TRUE(take(FLASH_TextMessage(FlashMessageKind::log, "Clear target started"), false));
    EXPECT_TRUE(shown.empty()) << "the board shows the log, not lines";
    EXPECT_EQ(told.activity, "Clear target started");
    ASSERT_TRUE(take(FLASH_TextMessage(FlashMessageKind::log, "Clear target succeed"), true));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Clear target succeed");
    ConsoleBar bar;
    bar.title = "Programming target";
    bar.maximum = 1000;
    bar.position = 349;
    bar.seconds = 1;
    ASSERT_TRUE(take(FLASH_ProgressMessage(&bar), true));
    ASSERT_EQ(shown.size(), 1u) << "a plain line at each tenth";
    EXPECT_EQ(shown[0].text.rfind("Programming target: 34% 349/1000 bytes", 0), 0u) << shown[0].text;
    bar.position = 380;
    ASSERT_TRUE(take(FLASH_ProgressMessage(&bar), true));
    EXPECT_TRUE(shown.empty()) << "the same tenth again";
    EXPECT_TRUE(told.barOpen);
    ConsoleJob job;
    job.title = "Programming target";
    job.result = 1;
    ASSERT_TRUE(take(FLASH_JobMessage(job), true));
    ASSERT_TRUE(
        take(FLASH_TextMessage(FlashMessageKind::jobMessage, "Programming target failed at 1000"), true));
    ASSERT_TRUE(take(FLASH_TextMessage(FlashMessageKind::jobMessage, "a later text"), true));
    ASSERT_EQ(told.jobs.size(), 1u);
    EXPECT_EQ(told.jobs[0].message, "Programming target failed at 1000") << "the first text of why";
    ASSERT_TRUE(take(FLASH_TextMessage(FlashMessageKind::error, "first"), false));
    ASSERT_TRUE(take(FLASH_TextMessage(FlashMessageKind::error, "second"), false));
    EXPECT_EQ(told.error, "first");
    ASSERT_EQ(shown.size(), 1u) << "errors show on the board too";
    EXPECT_EQ(shown[0].text, "Error: second");
    EXPECT_TRUE(shown[0].error);
    EXPECT_FALSE(told.summarised);
    ASSERT_TRUE(take(FLASH_SummaryMessage(FlashSummary{}), false));
    EXPECT_TRUE(told.summarised);
}

// Makes the record's report line, checks it has exactly one newline and that it comes last, and
// parses the line as JSON.
nlohmann::json Line(const FlashRecord& r)
{
    const std::string line = FLASH_RecordLine(r);
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line, ended";
    return nlohmann::json::parse(line);
}

// The shown CRC is the data's only when the run's status is 0. Otherwise it is the target's CRC in
// hex, or '-' when the target reported none; -1 and the default both count as none.
TEST(FlashSummaryLine, TheCrcShownIsTheTargetsUnlessTheRunSucceeded)
{
    FlashSummary s;
    s.crc = "97C8";   // the data's
    s.status = 0;
    s.result = "done";
    EXPECT_EQ(FLASH_ShownCrc(s), "97C8");
    s.status = 1;
    s.result = "FAILED";
    EXPECT_EQ(FLASH_ShownCrc(s), "-") << "a target that may not hold the data";
    s.targetCrc = 0x1234;
    EXPECT_EQ(FLASH_ShownCrc(s), "1234") << "what the target reported";
    s.result = "cancelled";
    s.targetCrc = -1;
    EXPECT_EQ(FLASH_ShownCrc(s), "-");
}

// With the password refused, the target object holds only password_accepted false, and the cpu set
// here is left out. Fields the run never reached (stable name, firmware, rate) read as null, and
// jobs is empty.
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

// Seconds are rounded to three places (6.8671234 gives 6.867, 0.0571 gives 0.057) and rates to
// one: 65536 / 6.8671234 = 9543.4. A run that succeeded drops its reason and failed step, and a
// job that succeeded drops its message. The clear job counts no bytes, so its bytes read null. The
// firmware CRC is the summary's.
TEST(FlashReport, JobsAndNumbers)
{
    FlashRecord r;
    r.device = "d";
    r.base.firmware = "no/such/fw.mot";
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
    EXPECT_EQ(j["result"], "ok");
}

// Job results 0 to 3 are spelled ok, failed, failed, cancelled. Run results done, FAILED and
// cancelled become ok, failed, cancelled. Ranges on both sides are objects with start and length
// as plain numbers, while both CRCs stay hex strings.
TEST(FlashReport, OneSpellingOfResultsAndRanges)
{
    FlashRecord r;
    r.device = "d";
    r.base.firmware = "fw.mot";
    r.summary.result = "FAILED";
    r.summary.status = 1;
    r.summary.dataBytes = 0x110;
    r.summary.areas = {{0x1000, 0x10}, {0x10000, 0x100}};
    r.summary.crc = "5BC";
    r.summary.targetCrc = 0x1234;
    r.target.known = true;
    r.target.rangeStart[0] = 0x1000;
    r.target.rangeLength[0] = 0x4000;
    // (job result, its spelling in the report): an exchange that failed is a failure.
    const std::pair<int, const char*> jobs[] = {{0, "ok"}, {1, "failed"}, {2, "failed"}, {3, "cancelled"}};
    for (const auto& [result, name] : jobs) {
        ConsoleJob job;
        job.title = "Programming target";
        job.result = result;
        job.said = CONSOLE_SAID_REFUSED;
        job.address = 0x1A58;
        job.value = 7;
        job.message = "why";
        r.jobs.push_back(job);
    }
    // One line carries all four jobs, read back by index in the order they were pushed.
    nlohmann::json j = Line(r);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(j["jobs"][i]["result"], jobs[i].second);
    // Where and what the target said, for a job that did not succeed only.
    EXPECT_TRUE(j["jobs"][0]["address"].is_null());
    EXPECT_EQ(j["jobs"][1]["target_said"], "refused");
    EXPECT_EQ(j["jobs"][1]["address"], 0x1A58);
    EXPECT_EQ(j["jobs"][1]["value"], 7);
    EXPECT_EQ(j["jobs"][1]["message"], "why");
    const nlohmann::json range = {{"start", 0x1000}, {"length", 0x10}};
    EXPECT_EQ(j["firmware"]["ranges"][0], range);
    EXPECT_EQ(j["firmware"]["ranges"][1], nlohmann::json({{"start", 0x10000}, {"length", 0x100}}));
    EXPECT_EQ(j["target"]["ranges"][0], nlohmann::json({{"start", 0x1000}, {"length", 0x4000}}));
    EXPECT_EQ(j["firmware"]["crc"], "5BC");
    EXPECT_EQ(j["target_crc"], "1234");
    const std::pair<const char*, const char*> runs[] = {
        {"done", "ok"}, {"FAILED", "failed"}, {"cancelled", "cancelled"}};
    for (const auto& [result, name] : runs) {
        r.summary.result = result;
        EXPECT_EQ(Line(r)["result"], name);
    }
}

TEST(FlashReport, WhereWhenByWhomAndHow)
{
    FlashRecord r;
    r.base.station = "bench-3";
    r.base.operatorName = "A. Muster";
    r.base.options = {"-baudrate57600", FLASH_OptionShown("-passwordQZR"), "-auto"};
    r.base.settings = "Tamrin.ini";
    r.base.firmwareSha256 = std::string(64, 'a');
    r.base.firmware = "fw.mot";
    r.started = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000042));
    r.ended = r.started + std::chrono::milliseconds(6871);
    r.device = "/dev/ttyUSB0";
    r.stableName = "/dev/serial/by-id/usb-FTDI_A-if00-port0";
    r.summary.baud = 57600;
    r.summary.connectAttempts = 3;
    const nlohmann::json j = Line(r);
    EXPECT_EQ(j["station"], "bench-3");
    EXPECT_EQ(j["operator"], "A. Muster");
    EXPECT_EQ(j["options"], nlohmann::json({"-baudrate57600", "-password(given)", "-auto"}));
    EXPECT_EQ(j["settings"], "Tamrin.ini");
    EXPECT_EQ(j["firmware"]["sha256"], std::string(64, 'a'));
    EXPECT_EQ(j["baud"], 57600);
    EXPECT_EQ(j["connect_attempts"], 3);
    EXPECT_EQ(j["device"], "/dev/ttyUSB0");
    EXPECT_EQ(j["stable_name"], "/dev/serial/by-id/usb-FTDI_A-if00-port0");
    const std::string started = j["started"], ended = j["ended"];
    // The 19 characters of date and time come first, so the dot and the three digits of the
    // milliseconds start at index 19.
    EXPECT_EQ(started.substr(19, 4), ".042") << started;
    EXPECT_EQ(ended.substr(19, 4), ".913") << ended;
    EXPECT_TRUE(
        std::regex_match(started, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)")))
        << started;
    FlashRecord bare;
    const nlohmann::json b = Line(bare);
    EXPECT_TRUE(b["operator"].is_null());
    EXPECT_TRUE(b["baud"].is_null()) << "no port was opened";
    EXPECT_TRUE(b["connect_attempts"].is_null());
    EXPECT_TRUE(b["target_crc"].is_null());
    EXPECT_TRUE(b["settings"].is_null());
}

// A value is replaced by (given) only when the word, after a single - or /, is password in lower
// or upper case with a value behind it. The bare -password of an empty password and the shorter
// -passwor are left as they are.
TEST(FlashReport, APasswordNeverReachesTheReport)
{
    const std::pair<std::string, std::string> cases[] = {
        {"-passwordQZR", "-password(given)"}, {"-PASSWORDQ Z", "-PASSWORD(given)"},
        {"/passwordQZR", "/password(given)"}, {"-password", "-password"},   // the empty password
        {"-baudrate57600", "-baudrate57600"}, {"-passwor", "-passwor"},
    };
    for (const auto& [word, shown] : cases) EXPECT_EQ(FLASH_OptionShown(word), shown) << word;
}

// Each digest is computed once in a single add and once in pieces of 1, 2, ... 97 bytes, over and
// over, so block boundaries fall inside the pieces; both must match. A missing file gives an empty
// digest and the system's error text.
TEST(Sha256, TheStandardsExamples)
{
    const std::pair<std::string, const char*> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& [text, digest] : cases) {
        Sha256 whole;
        SHA256_Start(&whole);
        SHA256_Add(&whole, text.data(), text.size());
        EXPECT_EQ(SHA256_Hex(&whole), digest);
        // The same in uneven pieces, across the block boundaries.
        Sha256 pieces;
        SHA256_Start(&pieces);
        // step % 97 + 1 runs through 1 to 97 and starts again at 1 after 97.
        for (size_t at = 0, step = 1; at < text.size(); at += step, step = step % 97 + 1)
            SHA256_Add(&pieces, text.data() + at, std::min(step, text.size() - at));
        EXPECT_EQ(SHA256_Hex(&pieces), digest);
    }
    std::string error;
    EXPECT_EQ(SHA256_OfFile("/no/such/file", &error), "");
    EXPECT_EQ(error, "No such file or directory");
}

// Each byte that is not valid UTF-8 is replaced by the three bytes EF BF BD, so the line still
// parses as JSON. The two bad bytes of the device give two of them.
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

// Paths are merged by their key. The link and /dev/ttyUSB0 share the key /dev/ttyUSB0, so they
// become one entry shown by the direct path, with the link as its stable name. A device reached
// only through a link is shown by the link, which is also its stable name. One with no link has an
// empty stable name. Entries come in the order each key first appears.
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
