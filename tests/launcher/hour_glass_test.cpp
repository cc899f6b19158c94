/*
 * Tests the busy indicator against the fake platform: starts and stops nest as a count, the first
 * start sets the hourglass cursor and may paint one control lime, and the last stop restores the
 * cursor and that control's earlier colour. Refreshing pumps messages and, only while busy, sets
 * the cursor again. WaitPumping is checked for pausing in fixed steps with a pump after each,
 * including when the tick counter wraps during the pause.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "fake_platform.h"
#include "hour_glass.h"

namespace {

class HourGlass : public ::testing::Test {
protected:
    void SetUp() override { FakeReset(); }
    // Eight stops close whatever sections a test left open; surplus stops are harmless, as a test
    // below shows.
    void TearDown() override
    {
        // Leave no section open for the next test.
        for (int i = 0; i < 8; ++i) StopHourGlass();
    }
    // These handles are only keys in the fake's colour map; no control stands behind them.
    UiControl button = reinterpret_cast<UiControl>(0x100);
    UiControl other = reinterpret_cast<UiControl>(0x200);
};

TEST_F(HourGlass, NestedSectionsKeepTheHourglassUntilTheLastStop)
{
    Fake().colours[button] = 0xC0C0C0;
    StartHourGlass(button);
    EXPECT_EQ(Fake().colours[button], clLime);
    StartHourGlass(nullptr);
    StopHourGlass();
    EXPECT_EQ(Fake().cursors.back(), crHourGlass);
    EXPECT_EQ(Fake().colours[button], clLime);
    StopHourGlass();
    EXPECT_EQ(Fake().cursors.back(), crDefault);
    EXPECT_EQ(Fake().colours[button], 0xC0C0C0u);
}

TEST_F(HourGlass, OnlyTheOutermostSectionMarksAControl)
{
    // The control given to an inner start is neither painted nor later restored, so no colour
    // write happens at all.
    Fake().colours[button] = 1;
    Fake().colours[other] = 2;
    StartHourGlass(nullptr);
    StartHourGlass(other);
    EXPECT_EQ(Fake().colours[other], 2u);
    StopHourGlass();
    StopHourGlass();
    EXPECT_EQ(Fake().colourWrites, 0);
}

TEST_F(HourGlass, ASurplusStopLeavesTheCountAtZero)
{
    StopHourGlass();
    StopHourGlass();
    EXPECT_EQ(Fake().cursors.back(), crDefault);
    // One start after the surplus stops is one open section: one stop closes it.
    StartHourGlass(nullptr);
    EXPECT_EQ(Fake().cursors.back(), crHourGlass);
    StopHourGlass();
    EXPECT_EQ(Fake().cursors.back(), crDefault);
}

TEST_F(HourGlass, AControlThatIsGoneIsForgottenAllTheSame)
{
    Fake().colours[button] = 7;
    StartHourGlass(button);
    Fake().colours.erase(button);   // destroyed while busy
    // Restoring the removed control fails, yet the saved handle is dropped, so the next section
    // leaves the new control at the same handle unpainted.
    StopHourGlass();
    Fake().colours[button] = 9;   // a new control at the same handle
    StartHourGlass(nullptr);
    StopHourGlass();
    EXPECT_EQ(Fake().colours[button], 9u);
}

TEST_F(HourGlass, RefreshPumpsAndReassertsWhileBusy)
{
    RefreshHourGlass();
    EXPECT_EQ(Fake().pumps, 1);
    EXPECT_TRUE(Fake().cursors.empty());
    StartHourGlass(nullptr);
    // Clearing the record leaves only the cursor that the refresh itself sets.
    Fake().cursors.clear();
    RefreshHourGlass();
    EXPECT_EQ(Fake().cursors, std::vector<int>{crHourGlass});
}

uint64_t Slept() { return std::accumulate(Fake().sleeps.begin(), Fake().sleeps.end(), uint64_t{0}); }

TEST(WaitPumping, ZeroReturnsAtOnce)
{
    FakeReset();
    WaitPumping(0);
    EXPECT_TRUE(Fake().sleeps.empty());
    EXPECT_EQ(Fake().pumps, 0);
}

TEST(WaitPumping, LastsTheAskedTimeInStepsWhilePumping)
{
    struct Case {
        uint32_t start;
        uint32_t ms;
        uint32_t step;
    };
    // Each case gives the start tick, the pause and the step the cases expect: 20 ms steps for
    // pauses of 10 ms and more, 5 ms steps for 9 ms; a 10 ms pause is then one 20 ms sleep, within
    // the bound of pause plus one step.
    const Case cases[] = {
        {1000, 200, 20},
        {1000, 9, 5},
        {1000, 10, 20},
        {0xFFFFFFFFu - 50, 200, 20},    // the counter wraps during the pause
        {0xFFFFFFFFu - 199, 200, 20},   // start + ms is exactly 2^32
        {0xFFFFFFFFu, 200, 20},
    };
    for (const Case& c : cases) {
        FakeReset();
        Fake().tick = c.start;
        WaitPumping(c.ms);
        ASSERT_FALSE(Fake().sleeps.empty());
        for (uint32_t s : Fake().sleeps) EXPECT_EQ(s, c.step);
        // At least the asked time, and at most one step more.
        EXPECT_GT(Slept(), c.ms) << c.start;
        EXPECT_LE(Slept(), uint64_t{c.ms} + c.step) << c.start;
        EXPECT_EQ(Fake().pumps, static_cast<int>(Fake().sleeps.size())) << c.start;
    }
}

TEST(WaitPumping, TheLongestPauseEndsToo)
{
    FakeReset();
    Fake().tick = 12345;
    // Every sleep also advances the counter by a quarter of its range, and the longest possible
    // pause is expected to end after four steps.
    Fake().sleepExtra = 0x40000000;   // each step lasts a quarter of the counter's range
    WaitPumping(0xFFFFFFFFu);
    EXPECT_EQ(Fake().sleeps.size(), 4u);
}

TEST(WaitPumping, NoPumpWithoutTheApplication)
{
    FakeReset();
    Fake().applicationExists = false;
    // Without the application the wait still sleeps its full time but never pumps.
    WaitPumping(40);
    EXPECT_EQ(Fake().pumps, 0);
    EXPECT_GT(Slept(), 40u);
}

}   // namespace
