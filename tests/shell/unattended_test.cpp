// The run a command line drives, against the simulator: the wait for the
// target and the command list fed one command a tick, as both the loader and
// kflash run them. The program's part is only its serve hook here.
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "data/mem_image.h"
#include "shell/image_link_fixture.h"
#include "shell/cmdline.h"
#include "shell/data_commands.h"
#include "shell/job_guard.h"
#include "shell/unattended.h"
#include "support/resource_ids.h"

namespace {

using Clock = std::chrono::steady_clock;

// What the program's serve hook saw, and when it tells the run to end.
struct Served {
    std::vector<uint32_t> asks;
    int endAfter = -1;   // >= 0: false from this call on (the window is gone)
} g_served;

bool Serve(uint32_t ms)
{
    g_served.asks.push_back(ms);
    if (g_served.endAfter >= 0 && static_cast<int>(g_served.asks.size()) > g_served.endAfter) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return true;
}

// The executor the programs give the list: the command's body, then done.
// The exit may come more than once (at its entry and again as the list
// ends); the programs end at the first.
std::vector<int> g_ran;
bool g_exitRan = false;
void Execute(int id, int)
{
    if (id == IDM_EXIT) {
        if (g_exitRan) return CMDLINE_CommandDone();
        g_exitRan = true;
        g_ran.push_back(id);
    } else {
        g_ran.push_back(id);
        EXPECT_FALSE(g_exitRan) << "command " << id << " after the exit";
        EXPECT_TRUE(APP_RunListCommand(id)) << id;
    }
    CMDLINE_CommandDone();
}

class UnattendedRun : public ImageLinkFixture {
protected:
    void SetUp() override
    {
        MakeImage(1500, 13, 5);
        g_served = Served{};
        g_ran.clear();
        g_exitRan = false;
    }
    void TearDown() override
    {
        ImageLinkFixture::TearDown();
        APP_SetTimeout(APP_TIMEOUT_CONNECT, 5000);
    }
    void Start(bool waitConnected = true) { StartWithImage(waitConnected, Execute); }
    // The options as the programs' start-up walks them, unattended from the first word.
    void Walk(std::vector<const char*> words)
    {
        CMDLINE_SetUnattended(true);
        const CmdLineWalk walk =
            CMDLINE_Walk(static_cast<int>(words.size()), words.data(), CMDLINE_MainOptions, nullptr);
        ASSERT_TRUE(walk.known);
    }
    bool TargetHoldsImage() const
    {
        for (uint32_t a = 0x1000; a < 0x1000 + 1500; ++a)
            if (sim->Peek(a) != MEM_GetByte(g_image, a)) return false;
        return true;
    }
};

TEST_F(UnattendedRun, TheWaitEndsWhenTheTargetAnswers)
{
    // Silent at first, so that the wait has to serve before the answer
    // (a quick worker could otherwise connect before the first look).
    start_faults.silent = true;
    Start(false);
    std::thread answer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Fault([](BtlSimFaults& f) { f.silent = false; });
    });
    EXPECT_TRUE(APP_WaitForTarget(Serve));
    answer.join();
    EXPECT_EQ(LINK_IsConnected(), 1);
    ASSERT_FALSE(g_served.asks.empty());
    for (uint32_t ms : g_served.asks) EXPECT_EQ(ms, APP_WAIT_TICK_MS);
}

TEST_F(UnattendedRun, TheWaitForASilentTargetEndsAtTimeoutConnect)
{
    start_faults.silent = true;
    Start(false);
    APP_SetTimeout(APP_TIMEOUT_CONNECT, 400);
    const Clock::time_point begun = Clock::now();
    EXPECT_FALSE(APP_WaitForTarget(Serve));
    const auto took = Clock::now() - begun;
    EXPECT_GE(took, std::chrono::milliseconds(400));
    EXPECT_LT(took, std::chrono::milliseconds(3000));
}

TEST_F(UnattendedRun, TheWaitEndsAtOnceWhenTheProgramEnds)
{
    start_faults.silent = true;
    Start(false);
    APP_SetTimeout(APP_TIMEOUT_CONNECT, 0);   // without end, but for the program's end
    g_served.endAfter = 3;
    EXPECT_FALSE(APP_WaitForTarget(Serve));
    EXPECT_EQ(g_served.asks.size(), 4u);
}

// What the user's commands would meet at each serve of the wait: whether
// the target had answered, and whether the list already held the port.
std::vector<std::pair<bool, bool>> g_heldAt;
bool ServeAndLookAtTheGuard(uint32_t ms)
{
    g_heldAt.emplace_back(LINK_IsConnected() != 0, APP_CommandListRunning());
    return Serve(ms);
}

TEST_F(UnattendedRun, TheListHoldsThePortFromTheMomentTheTargetAnswers)
{
    start_faults.silent = true;
    Start(false);
    Walk({"-auto", "-exit"});
    g_heldAt.clear();
    std::thread answer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        Fault([](BtlSimFaults& f) { f.silent = false; });
    });
    EXPECT_TRUE(APP_WaitForTarget([](uint32_t ms) {
        // A serve that runs on after the target has answered (a dialog's
        // loop), as the options sheet's does.
        bool more = ServeAndLookAtTheGuard(ms);
        if (LINK_IsConnected()) ServeAndLookAtTheGuard(ms);
        return more;
    }));
    answer.join();
    bool sawSilence = false, sawAnswer = false;
    for (auto [connected, held] : g_heldAt) {
        EXPECT_EQ(held, connected);
        (connected ? sawAnswer : sawSilence) = true;
    }
    EXPECT_TRUE(sawSilence);
    EXPECT_TRUE(sawAnswer);
    // The wait's hold ends with it; from here the list's own start holds.
    ASSERT_TRUE(CMDLINE_IsActive());
    EXPECT_FALSE(APP_CommandListRunning());
    APP_StartCommandList();
    EXPECT_TRUE(APP_CommandListRunning());
}

TEST_F(UnattendedRun, TheListRunsItsCommandsInOrderOneATickAndThenTheExit)
{
    Start();
    Walk({"-clear", "-program", "-makevalid", "-exit"});
    APP_RunCommandList(Serve);
    EXPECT_EQ(g_ran,
              (std::vector<int>{IDM_TARGET_CLEAR, IDM_TARGET_PROGRAM, IDM_TARGET_MAKE_VALID, IDM_EXIT}));
    EXPECT_TRUE(g_exitRan);
    EXPECT_FALSE(CMDLINE_IsActive());
    EXPECT_EQ(APP_GetRunFailed(), 0);
    EXPECT_TRUE(TargetHoldsImage());
    EXPECT_TRUE(sim->Stats().valid);
    for (uint32_t ms : g_served.asks) EXPECT_EQ(ms, APP_COMMAND_TICK_MS);
}

TEST_F(UnattendedRun, AFailedCommandEndsTheListFailedAndNothingAfterItRuns)
{
    Start();
    Fault([](BtlSimFaults& f) { f.write_error_at_block = 2; });
    Walk({"-clear", "-program", "-makevalid", "-exit"});
    APP_RunCommandList(Serve);
    // The exit still runs (it ends the program), Make valid never does.
    EXPECT_EQ(g_ran, (std::vector<int>{IDM_TARGET_CLEAR, IDM_TARGET_PROGRAM, IDM_EXIT}));
    EXPECT_EQ(APP_GetRunFailed(), 1);
    EXPECT_FALSE(sim->Stats().valid);
    EXPECT_EQ(sim->Stats().requests[BTL_CMD_MAKE_VALID], 0);
}

TEST_F(UnattendedRun, TheListEndsWhenTheProgramEnds)
{
    Start();
    Walk({"-checkblank", "-checkblank", "-checkblank", "-exit"});
    g_served.endAfter = 1;   // the window goes after the first tick
    APP_RunCommandList(Serve);
    EXPECT_LE(g_ran.size(), 2u);
    EXPECT_FALSE(g_exitRan);
}

TEST_F(UnattendedRun, OnlyTheCommandsAListMayQueueAreRun)
{
    Start();
    // Relocate is a list command but no target command; the exit is the program's.
    EXPECT_FALSE(APP_RunTargetCommand(IDM_CMD_RELOCATE));
    EXPECT_FALSE(APP_RunListCommand(IDM_EXIT));
    EXPECT_FALSE(APP_RunListCommand(IDM_FILE_OPEN));
    EXPECT_EQ(sim->Stats().requests[BTL_CMD_CLEAR], 0);
    EXPECT_TRUE(APP_RunTargetCommand(IDM_TARGET_CHECK_BLANK));
    EXPECT_EQ(sim->Stats().requests[BTL_CMD_CHECK_BLANK], 1);
}

}   // namespace
