// Auto and Verify checksum against the simulator: which step ends Auto, and
// when a failed Auto makes the run fail. An unattended run (a command list)
// must never end as a success with the target not flashed; interactively the
// notice tells the user and the exit status stays as it was.
#include <cstring>
#include <vector>

#include "data/mem_image.h"
#include "shell/cmdline.h"
#include "shell/data_commands.h"
#include "shell/image_link_fixture.h"
#include "shell/job_guard.h"
#include "shell/jobs.h"
#include "support/resource_ids.h"

namespace {

void NoExecutor(int, int) {}

class AutoJob : public ImageLinkFixture {
protected:
    void SetUp() override
    {
        MakeImage(3000, 7, 1);
        password = "pw";
        config.password = password;
    }
    // The link as in the program; `unattended`: a command list runs.
    void Start(bool unattended)
    {
        StartWithImage(true, NoExecutor);
        if (unattended) CMDLINE_Execute("auto", CMDLINE_MainOptions);   // the list runs
        ViewLog_RecordClear();
    }
};

// The target's memory over the image's area equals the image.
::testing::AssertionResult TargetHoldsImage(const BtlSim& sim)
{
    for (uint32_t a = 0x1000; a < 0x1000 + 3000; ++a) {
        const int want = MEM_GetByte(g_image, a);
        if (sim.Peek(a) != want)
            return ::testing::AssertionFailure() << "target differs at " << std::hex << a;
    }
    return ::testing::AssertionSuccess();
}

TEST_F(AutoJob, AllStepsSucceedAndTheTargetHoldsTheImage)
{
    Start(true);
    EXPECT_EQ(APP_Auto(), 0);
    EXPECT_EQ(APP_GetRunFailed(), 0);
    EXPECT_TRUE(TargetHoldsImage(*sim));
    EXPECT_EQ(LogCount("Auto stopped"), 0);
}

TEST_F(AutoJob, ATargetBusyOnceMidwaySucceedsWithTheWholeImage)
{
    // Busy 2.5 s before it acknowledges block 5 of 13, then it answers both
    // copies of that block: every later block must still get its own answer.
    config.baud = 57600;
    Start(true);
    Fault([](BtlSimFaults& f) { f.stalls = {{BTL_CMD_PROGRAM, 5, 2500}}; });
    EXPECT_EQ(APP_Auto(), 0) << ViewLog_RecordedText();
    EXPECT_EQ(APP_GetRunFailed(), 0);
    EXPECT_TRUE(TargetHoldsImage(*sim));
    EXPECT_TRUE(sim->Stats().valid);
}

TEST_F(AutoJob, ARefusedLastBlockAfterABusyTargetFailsBeforeMakeValid)
{
    config.baud = 57600;
    Start(true);
    Fault([](BtlSimFaults& f) {
        f.stalls = {{BTL_CMD_PROGRAM, 5, 2500}};
        f.write_error_at_block = 12;   // 3000 bytes: blocks 0 to 12
    });
    EXPECT_EQ(APP_Auto(), 1);
    EXPECT_EQ(APP_GetRunFailed(), 1);
    EXPECT_EQ(LogCount("Auto stopped: Program failed\r\n"), 1) << ViewLog_RecordedText();
    EXPECT_FALSE(sim->Stats().valid) << "a broken application is never marked valid";
}

TEST_F(AutoJob, AFailedStepFailsAnUnattendedRunAndSaysWhichStep)
{
    const struct {
        const char* name;
        void (*fault)(BtlSimFaults&);
        const char* step;
    } cases[] = {
        {"exchange fails while programming", [](BtlSimFaults& f) { f.disconnect_after_blocks = 3; },
         "Program"},
        {"checksum differs", [](BtlSimFaults& f) { f.wrong_crc = 1; }, "Verify checksum"},
        {"write error", [](BtlSimFaults& f) { f.write_error_at_block = 2; }, "Program"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Start(true);
        Fault(c.fault);
        EXPECT_EQ(APP_Auto(), 1);
        EXPECT_EQ(APP_GetRunFailed(), 1);
        EXPECT_EQ(LogCount(std::string("Auto stopped: ") + c.step + " failed\r\n"), 1)
            << ViewLog_RecordedText();
        // No notice while the list runs.
        EXPECT_TRUE(APP_RecordedNotices().empty());
        TearDown();
        SetUp();
    }
}

TEST_F(AutoJob, InteractivelyOnlyTheTargetsFaultsFailTheRun)
{
    Start(false);
    Fault([](BtlSimFaults& f) { f.wrong_crc = 1; });
    EXPECT_EQ(APP_Auto(), 1);
    EXPECT_EQ(APP_GetRunFailed(), 0) << "a checksum that differs is a notice";
    ASSERT_EQ(APP_RecordedNotices().size(), 1u);
    EXPECT_EQ(APP_RecordedNotices()[0].text, "Job failed");
    EXPECT_EQ(APP_RecordedNotices()[0].caption, "Auto");
}

TEST_F(AutoJob, ACancelInAnUnattendedRunFailsIt)
{
    Start(true);
    PROGRESS_RecordCancelAtPos(3);   // during programming
    EXPECT_EQ(APP_Auto(), 1);
    PROGRESS_RecordCancelAtPos(0);
    EXPECT_FALSE(CMDLINE_IsActive()) << "a cancel stops the list";
    EXPECT_EQ(APP_GetRunFailed(), 1);
    // The target did nothing wrong: the log says what happened.
    EXPECT_EQ(LogCount("Auto stopped: Program cancelled\r\n"), 1) << ViewLog_RecordedText();
    EXPECT_EQ(LogCount("failed"), 0) << ViewLog_RecordedText();
}

// Verify checksum as a command of the list (-verify): a checksum that
// differs fails a run that ends by itself, as Auto's does; a list without an
// exit and the menu keep the notice as the only answer.
TEST_F(AutoJob, VerifyChecksumFromTheListOfARunWithAnExit)
{
    const struct {
        const char* name;
        std::vector<const char*> options;   // the list around the verify
        bool wrongCrc;
        int result, runFailed;
        int logged;   // "Verify CRC: Failed" lines
    } cases[] = {
        {"with an exit, checksum differs", {"verify", "exit"}, true, 1, 1, 1},
        {"with an exit, checksum equal", {"verify", "exit"}, false, 0, 0, 0},
        {"list without an exit", {"verify"}, true, 1, 0, 0},
        {"from the menu", {}, true, 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Start(false);
        ASSERT_EQ(APP_Auto(), 0);   // the target holds the image
        for (const char* option : c.options) CMDLINE_Execute(option, CMDLINE_MainOptions);
        ViewLog_RecordClear();
        if (c.wrongCrc) Fault([](BtlSimFaults& f) { f.wrong_crc = 1; });
        EXPECT_EQ(APP_VerifyChecksum(1), c.result);
        EXPECT_EQ(APP_GetRunFailed(), c.runFailed);
        EXPECT_EQ(LogCount("Verify CRC: Failed\r\n"), c.logged) << ViewLog_RecordedText();
        TearDown();
        SetUp();
    }
}

// The frame closes while Clear runs. Clear has no Cancel button and ends as
// usual, but Auto must not go on to program the target: the program is
// about to end and the user asked for it. The close waits for no click: the
// log says where Auto ended, and no notice shows.
TEST_F(AutoJob, AStopRequestedDuringClearEndsAutoBeforeProgramming)
{
    for (const bool unattended : {true, false}) {
        SCOPED_TRACE(unattended ? "unattended" : "interactive");
        Start(unattended);
        PROGRESS_RecordCallAtPos(1, APP_RequestStop);   // Clear's only position
        EXPECT_EQ(APP_Auto(), 1);
        PROGRESS_RecordCallAtPos(0, nullptr);
        EXPECT_EQ(LogCount("Clear target succeed\r\n"), 1) << ViewLog_RecordedText();
        EXPECT_EQ(LogCount("Programming target started"), 0) << ViewLog_RecordedText();
        EXPECT_EQ(LogCount("Make valid started"), 0);
        EXPECT_EQ(LogCount("Job has been cancelled\r\n"), 1);
        EXPECT_EQ(sim->Peek(0x1000), 0xFF) << "the target was programmed after the stop";
        EXPECT_FALSE(CMDLINE_IsActive()) << "the stop ends the list, as a cancel does";
        EXPECT_EQ(APP_GetRunFailed(), unattended ? 1 : 0);
        EXPECT_EQ(LogCount("Auto stopped: cancelled\r\n"), 1);
        EXPECT_TRUE(APP_RecordedNotices().empty());
        EXPECT_TRUE(APP_RecordedErrors().empty());
        TearDown();
        SetUp();
    }
}

// The frame closes in the middle of programming: the job is cancelled at
// its next block, and nothing waits for a click, neither Auto's notice nor
// the cancel's error report of a job run from the menu. The log names the
// step that was cancelled.
TEST_F(AutoJob, AStopRequestedDuringProgrammingEndsWithoutABox)
{
    const struct {
        const char* name;
        bool unattended;
        int (*run)();
        const char* logged;   // besides the cancel
        int runFailed;
    } cases[] = {
        {"Auto of a list", true, [] { return APP_Auto(); }, "Auto stopped: Program cancelled\r\n", 1},
        {"Auto from the menu", false, [] { return APP_Auto(); }, "Auto stopped: Program cancelled\r\n", 0},
        {"Program from the menu", false,
         [] { return LINK_Program(1, g_image) == LINK_RESULT_CANCELLED ? 1 : 0; },
         "Programming target started\r\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.unattended);
        PROGRESS_RecordCallAtPos(3, APP_RequestStop);   // during programming
        EXPECT_EQ(c.run(), 1);
        PROGRESS_RecordCallAtPos(0, nullptr);
        EXPECT_EQ(LogCount("Job has been cancelled\r\n"), 1) << ViewLog_RecordedText();
        EXPECT_EQ(LogCount(c.logged), 1) << ViewLog_RecordedText();
        EXPECT_EQ(LogCount("Make valid started"), 0);
        EXPECT_TRUE(APP_RecordedNotices().empty());
        EXPECT_TRUE(APP_RecordedErrors().empty());
        // The cancel of a job from the menu is still an error of the run.
        EXPECT_EQ(APP_GetRunFailed(), c.runFailed);
        EXPECT_FALSE(CMDLINE_IsActive());
        TearDown();
        SetUp();
    }
}

TEST_F(AutoJob, VerifyChecksumNeedsLoadedData)
{
    Start(false);
    ASSERT_EQ(APP_Auto(), 0);
    EXPECT_EQ(APP_VerifyChecksum(1), 0);
    MemImage* kept = g_image;
    g_image = nullptr;   // no hex dump view
    EXPECT_EQ(APP_VerifyChecksum(1), 1);
    g_image = kept;
    const auto notices = APP_RecordedNotices();
    ASSERT_GE(notices.size(), 2u);
    EXPECT_EQ(notices[notices.size() - 2].text, "Success");
    EXPECT_EQ(notices.back().text, "Failed");
    EXPECT_EQ(notices.back().caption, "Verify CRC");
}

}   // namespace

namespace {

// An image the program step cannot send whole, or whose bytes the checksum
// cannot cover (outside the ranges), is refused before Clear: the
// instrument keeps what it held.
TEST_F(AutoJob, AnImageThatCannotGoInWholeIsRefusedBeforeClear)
{
    const struct {
        const char* name;
        uint32_t range2_start, range2_length;   // the target's second range
        bool empty;                             // no data at all
        const char* why;
    } cases[] = {
        {"data between the ranges (1000-1BB7 against 1000-13FF and 2000-23FF)", 0x2000, 0x400, false,
         "Data at 1400 lies between the application ranges 1000-13FF and 2000-23FF"},
        {"no data", 0, 0, true, "No data to program"},
        {"data above the one range (1000-1BB7 against 1000-13FF)", 0, 0, false,
         "Data at 1400 lies outside the application range 1000-13FF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        config.range_length[0] = c.empty ? 0x1000 : 0x400;
        config.range_start[1] = c.range2_start;
        config.range_length[1] = c.range2_length;
        if (c.empty) MEM_DeleteRange(g_image, 0, 0xFFFFFFFFu);
        Start(true);
        const uint8_t old[4] = {0x12, 0x34, 0x56, 0x78};
        sim->Load(0x1000, old, sizeof old);   // what the instrument held
        EXPECT_EQ(APP_Auto(), 1);
        EXPECT_EQ(APP_GetRunFailed(), 1);
        EXPECT_EQ(LogCount(std::string("Auto refused: ") + c.why + "\r\n"), 1) << ViewLog_RecordedText();
        EXPECT_EQ(sim->Stats().requests[BTL_CMD_CLEAR], 0) << "the instrument was not erased";
        EXPECT_EQ(sim->Stats().requests[BTL_CMD_PROGRAM], 0);
        EXPECT_EQ(sim->Peek(0x1000), 0x12);
        TearDown();
        SetUp();
    }
}

}   // namespace
