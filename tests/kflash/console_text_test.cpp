// The progress line of a terminal: what it keeps when the line is narrow,
// and the numbers it shows.
#include <gtest/gtest.h>

#include <string>

#include "console_text.h"

namespace {

// A byte-counting bar of 262144 bytes at the given position and elapsed seconds. Every other field
// keeps its default.
ConsoleBar Programming(int64_t position, double seconds)
{
    ConsoleBar b;
    b.title = "Programming target";
    b.maximum = 262144;
    b.position = position;
    b.seconds = seconds;
    return b;
}

TEST(ConsoleBarLine, NarrowLinesDropTheTimeLeftThenTheRateNeverThePercentage)
{
    const ConsoleBar bar = Programming(131072, 12.8);   // half, 10.0 KiB/s, 12.8 s left
    struct Case {
        int width;
        bool rate, left;
    } cases[] = {
        {120, true, true}, {79, true, true}, {70, true, false}, {60, false, false}, {56, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const std::string line = CONSOLE_BarLine(bar, c.width);
        // Every line must fit the width it was given.
        EXPECT_LE(line.size(), static_cast<size_t>(c.width));
        EXPECT_NE(line.find(" 50%  131072/262144 B"), std::string::npos) << line;
        EXPECT_EQ(line.find("10.0 KiB/s") != std::string::npos, c.rate) << line;
        EXPECT_EQ(line.find("13 s left") != std::string::npos, c.left) << line;
        // rfind from position 0 matches only when the line begins with the title and the opening
        // bracket.
        EXPECT_EQ(line.rfind("Programming target [", 0), 0u) << line;
    }
    // Wide enough: the bar has its full 30 cells, half of them filled.
    EXPECT_NE(CONSOLE_BarLine(bar, 120).find("[" + std::string(15, '#') + std::string(15, '.') + "]"),
              std::string::npos);
}

// The end column is taken from an empty bar at 0 s, and every other bar must match it. The numbers
// follow the bar, so the count of bar cells must depend on the width alone and not on how long
// those numbers are. For example, 1 byte at 0.01 s and 262144 bytes at 3000 s end in the same
// column.
TEST(ConsoleBarLine, TheBarKeepsItsWidthWhileTheNumbersChange)
{
    // From the first byte to the last, slow and fast, with and without a
    // time left: the bar ends in the same column on a line of each width.
    for (int width : {120, 79, 70, 60}) {
        SCOPED_TRACE(width);
        const size_t end = CONSOLE_BarLine(Programming(0, 0), width).find(']');
        for (const ConsoleBar& b : {Programming(1, 0.01), Programming(900, 1.0), Programming(131072, 12.8),
                                    Programming(262000, 2.1), Programming(262144, 3000.0)})
            EXPECT_EQ(CONSOLE_BarLine(b, width).find(']'), end) << CONSOLE_BarLine(b, width);
    }
}

// With no elapsed time there is no rate: the rate field is a lone '-' and no time left is shown.
// CONSOLE_Percent truncates: 262143 of 262144 is 99.9996%, shown as 99. Anything past the maximum
// is clamped to 100, and an empty range (minimum equal to maximum) gives 0.
TEST(ConsoleBarLine, TheDialogsPercentageAndNoRateBeforeAnyTime)
{
    ConsoleBar b = Programming(0, 0);
    EXPECT_EQ(CONSOLE_Percent(b), 0);
    // The percentage is padded to three characters, so 0 shows as '  0%', just as 50 shows as '
    // 50%'.
    EXPECT_NE(CONSOLE_BarLine(b, 120).find("  0%  0/262144 B  -"), std::string::npos);
    EXPECT_EQ(CONSOLE_BarLine(b, 120).find("left"), std::string::npos);
    b.position = 262143;
    EXPECT_EQ(CONSOLE_Percent(b), 99);   // truncated, as the dialog shows it
    b.position = 300000;
    EXPECT_EQ(CONSOLE_Percent(b), 100);   // clamped
    b.minimum = b.maximum = 5;
    EXPECT_EQ(CONSOLE_Percent(b), 0);
}

// A bar with a maximum of 2 does not count bytes. Its line is the title, ' ... ' and the elapsed
// time rounded (3.2 s shown as 3 s), with no bar, percentage or rate.
TEST(ConsoleBarLine, ShortJobsShowTheirTitleAndTime)
{
    ConsoleBar clear;
    clear.title = "Clear target";
    clear.maximum = 2;
    clear.position = 1;
    clear.seconds = 3.2;
    EXPECT_FALSE(CONSOLE_CountsBytes(clear));
    EXPECT_EQ(CONSOLE_BarLine(clear, 79), "Clear target ... 3 s");
}

// Zero is '-' and rates under 1024 B/s stay in bytes. Above that they are KiB with one decimal:
// 9886 / 1024 = 9.65, shown as 9.7. At 250 KiB/s the decimal is gone. Durations are rounded
// seconds under a minute, M:SS under an hour (125 gives 2:05) and H:MM:SS beyond (3727 gives
// 1:02:07). The job line shows seconds to two places and its rate as 262144 / 27.02 = 9702 B/s,
// which is 9.5 KiB/s.
TEST(ConsoleText, RatesDurationsAndTheJobLine)
{
    EXPECT_EQ(CONSOLE_Rate(0), "-");
    EXPECT_EQ(CONSOLE_Rate(950), "950 B/s");
    EXPECT_EQ(CONSOLE_Rate(9886), "9.7 KiB/s");
    EXPECT_EQ(CONSOLE_Rate(250 * 1024), "250 KiB/s");
    EXPECT_EQ(CONSOLE_Duration(14.4), "14 s");
    EXPECT_EQ(CONSOLE_Duration(125), "2:05");
    EXPECT_EQ(CONSOLE_Duration(3727), "1:02:07");
    EXPECT_EQ(CONSOLE_JobLine("Programming target", 262144, 27.02),
              "Programming target: 262144 bytes in 27.02 s (9.5 KiB/s)");
    // The plain line has no width limit. It writes 'bytes' in full and keeps both the rate and the
    // time left.
    EXPECT_EQ(CONSOLE_PlainLine(Programming(131072, 12.8)),
              "Programming target: 50% 131072/262144 bytes, 10.0 KiB/s, 13 s left");
}

// Result 1 with a refusal names the address and the code in hex. With HOLDS it names the value
// held at the address. With NOTHING it tells of a missing acknowledge only when requests went out.
// Result 2 adds the request count only when it is not zero. Result 3 is a cancel whatever the
// counts.
TEST(ConsoleText, AFailedJobSaysWhereAndWhatTheTargetSaid)
{
    struct Case {
        const char* title;
        int result, said;
        uint32_t address;
        int64_t value, requests;
        const char* text;
    } cases[] = {
        {"Programming target", 1, CONSOLE_SAID_REFUSED, 0x10EC, 0x5A, 9,
         "Programming target failed at address 10EC: the target refused it with code 5A"},
        {"Clear target", 1, CONSOLE_SAID_HOLDS, 0x1000, 0, 1,
         "Clear target failed: the target holds 0 at address 1000"},
        {"Verify loaded program", 1, CONSOLE_SAID_HOLDS, 0x1804, 0x77, 3,
         "Verify loaded program failed: the target holds 77 at address 1804"},
        // Never acknowledged: the address and value it carries are no news.
        {"Programming target", 1, CONSOLE_SAID_NOTHING, 0, 0, 12,
         "Programming target failed: no acknowledge from the target"},
        // Refused by the flasher before a request went out.
        {"Programming target", 1, CONSOLE_SAID_NOTHING, 0x5000, 0, 0, "Programming target failed"},
        {"Clear target", 2, CONSOLE_SAID_NOTHING, 0, 0, 3,
         "Error during job: no valid answer from the target (3 requests)"},
        {"Get CRC", 2, CONSOLE_SAID_NOTHING, 0, 0, 0, "Error during job"},
        {"Programming target", 3, CONSOLE_SAID_NOTHING, 0, 0, 40, "Job has been cancelled"},
    };
    // Each case fills a fresh job, so no field carries over from the case before.
    for (const Case& c : cases) {
        ConsoleJob job;
        job.title = c.title;
        job.result = c.result;
        job.said = c.said;
        job.address = c.address;
        job.value = c.value;
        job.requests = c.requests;
        EXPECT_EQ(CONSOLE_JobEndText(job), c.text);
    }
}

}   // namespace
