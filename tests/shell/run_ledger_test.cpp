// The ledger of a run: every command the command line asked for with its
// end, the reports that failed the run, and the exit status read from them;
// here with the command-line module and the shell's close rule on top, as
// the loader drives them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "doubles/report_record.h"
#include "doubles/view_log_record.h"
#include "shell/cmdline.h"
#include "shell/job_guard.h"
#include "shell/unattended.h"
#include "support/report.h"
#include "support/resource_ids.h"
#include "support/run_ledger.h"

namespace {

// The loader's executor as the list meets it: one command at a time, its
// body, then done; nothing once the frame is gone.
struct Shell {
    std::vector<int> ran;
    bool frameGone = false;
    std::function<void(int)> body;   // what a command does besides running
};
Shell g_shell;

void Execute(int id, int)
{
    if (g_shell.frameGone) return;
    g_shell.ran.push_back(id);
    if (id == IDM_EXIT) {
        // The menu command closes the frame, as the program's does.
        APP_CloseDuringList("Exit was chosen");
        g_shell.frameGone = true;
    } else if (g_shell.body) {
        g_shell.body(id);
    }
    CMDLINE_CommandDone();
}

// What the ledger holds, one line an entry: "clear done", "report: text".
std::vector<std::string> Lines()
{
    static const char* const kEnds[] = {"asked", "running", "done", "failed", "cancelled", "not run"};
    std::vector<std::string> lines;
    for (const RunEntry& e : RUN_Entries())
        lines.push_back(e.command ? e.text + " " + kEnds[static_cast<int>(e.end)] : "report: " + e.text);
    return lines;
}

class RunLedger : public ::testing::Test {
protected:
    void SetUp() override
    {
        APP_RecordClear();
        APP_ResetJobGuard();
        ViewLog_RecordClear();
        g_shell = Shell{};
        APP_SetMainWindow(&g_shell);
        CMDLINE_Init("Tamrin", "", IDM_EXIT, Execute);
    }
    void TearDown() override
    {
        CMDLINE_Init("", "", 0, nullptr);
        APP_ResetJobGuard();
        APP_RecordClear();
    }
    // The start-up's walk and the start of the list, as after the target answered.
    void Start(std::vector<const char*> words)
    {
        const char* dataFile = nullptr;
        ASSERT_TRUE(
            CMDLINE_Walk(static_cast<int>(words.size()), words.data(), CMDLINE_MainOptions, &dataFile).known);
        APP_StartCommandList();
    }
    void Ticks(int n)
    {
        for (int i = 0; i < n; ++i) APP_CommandTick();
    }
};

TEST_F(RunLedger, TheMenusExitBetweenTwoQueuedCommandsFailsTheRunAndTheRestIsNotRun)
{
    // fw.mot -clear -program, and File > Exit after Clear has ended.
    Start({"fw.mot", "-clear", "-program"});
    Ticks(1);
    ASSERT_EQ(g_shell.ran, std::vector<int>{IDM_TARGET_CLEAR});
    EXPECT_EQ(RUN_ExitStatus(), 1) << "program is still owed";
    APP_CloseDuringList("Exit was chosen");
    EXPECT_EQ(Lines(), (std::vector<std::string>{"clear done", "program not run"}));
    EXPECT_EQ(RUN_ExitStatus(), 1);
    EXPECT_EQ(APP_GetRunFailed(), 1);
    const std::string log = ViewLog_RecordedText();
    EXPECT_NE(log.find("Command list stopped: Exit was chosen"), std::string::npos) << log;
    EXPECT_NE(log.find("Command list ended: program not run"), std::string::npos) << log;
    // What is left of the list runs nothing more.
    g_shell.frameGone = true;
    Ticks(2);
    EXPECT_EQ(RUN_ExitStatus(), 1);
}

TEST_F(RunLedger, TheMenusExitWhileACommandRunsCancelsIt)
{
    // The close comes from inside Clear's job; the list's exit never runs.
    g_shell.body = [](int id) {
        if (id != IDM_TARGET_CLEAR) return;
        AppJobScope job;
        APP_CloseDuringList("Exit was chosen");
    };
    Start({"fw.mot", "-clear", "-exit"});
    Ticks(1);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"clear cancelled", "exit not run"}));
    EXPECT_EQ(RUN_ExitStatus(), 1);
}

TEST_F(RunLedger, TheListsOwnExitAfterEveryCommandEndsWithZero)
{
    struct Case {
        std::vector<const char*> words;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {{"fw.mot", "-clear", "-program", "-exit"}, {"clear done", "program done", "exit done"}},
        {{"fw.mot", "-verify", "-exit,100"}, {"verify done", "exit done"}},
        {{"fw.mot", "-clear", "-exit", "-exit"}, {"clear done", "exit done", "exit done"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words[1]);
        SetUp();
        Start(c.words);
        Ticks(6);
        EXPECT_EQ(g_shell.ran.back(), IDM_EXIT);
        EXPECT_EQ(Lines(), c.lines);
        EXPECT_EQ(RUN_ExitStatus(), 0);
        EXPECT_EQ(ViewLog_RecordedText().find("Command list"), std::string::npos) << ViewLog_RecordedText();
    }
}

TEST_F(RunLedger, AnInteractiveListThatRanEveryCommandEndsWithZeroWhenClosed)
{
    Start({"fw.mot", "-clear", "-program"});
    Ticks(3);
    EXPECT_FALSE(CMDLINE_IsActive());
    APP_CloseDuringList("the window was closed");
    EXPECT_EQ(Lines(), (std::vector<std::string>{"clear done", "program done"}));
    EXPECT_EQ(RUN_ExitStatus(), 0);
}

TEST_F(RunLedger, EachReportThatFailsTheRunIsOneEntry)
{
    // An error in Clear, and a fault of the target that the worker reports
    // in Program: each one entry, and the failure of the command it came in.
    const auto body = [](int id) {
        if (id == IDM_TARGET_CLEAR) APP_Error("Clear target failed");
        if (id == IDM_TARGET_PROGRAM) APP_SetRunFailed();
    };
    // The error ends the list, so Auto never runs; the exit still does.
    g_shell.body = body;
    Start({"fw.mot", "-clear", "-auto", "-exit"});
    Ticks(4);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"clear failed", "auto not run", "exit done",
                                                 "report: Clear target failed"}));
    EXPECT_EQ(RUN_ExitStatus(), 1);

    // A fault of the target does not end the list.
    SetUp();
    g_shell.body = body;
    Start({"fw.mot", "-program", "-verify"});
    Ticks(3);
    EXPECT_EQ(Lines(),
              (std::vector<std::string>{"program failed", "verify done",
                                        "report: A target job ended with a fault the target reported"}));
    EXPECT_EQ(RUN_ExitStatus(), 1);

    // A command line that ends by itself and holds an unknown option: its
    // one report, and nothing of the list runs.
    SetUp();
    const std::vector<const char*> words = {"fw.mot", "-bogus", "-clear", "-exit"};
    const char* dataFile = nullptr;
    EXPECT_FALSE(
        CMDLINE_Walk(static_cast<int>(words.size()), words.data(), CMDLINE_MainOptions, &dataFile).known);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"report: \"bogus\" is not a valid command !",
                                                 "clear not run", "exit done"}));
    EXPECT_EQ(RUN_ExitStatus(), 1);
}

TEST_F(RunLedger, AFailingReportOutsideAListFailsTheRunWithoutCommands)
{
    EXPECT_EQ(RUN_ExitStatus(), 0);
    APP_Error("File could not be opened");
    EXPECT_EQ(Lines(), std::vector<std::string>{"report: File could not be opened"});
    EXPECT_EQ(RUN_ExitStatus(), 1);
    // A new command list keeps the reports made before it.
    CMDLINE_Init("Tamrin", "", IDM_EXIT, Execute);
    EXPECT_EQ(RUN_ExitStatus(), 1);
}

}   // namespace
