#include <gtest/gtest.h>

#include "fake_target.h"

namespace {

class ProgramJob : public FakeJobTest {
protected:
    void Run()
    {
        job.result = 0;
        LINK_JobProgram(job, block, ranges, link.Ops(), reply);
    }
};

// Which blocks a small image becomes: words padded with erased bytes, a new
// block for a byte too far from the open one, the top of the address space.
TEST_F(ProgramJob, SmallImagesBecomeTheseBlocks)
{
    const struct {
        const char* name;
        MapImage image;
        std::vector<SentBlock> blocks;
    } cases[] = {
        {"two sparse bytes in one word",
         {{0x1001, 0xB1}, {0x1003, 0xB3}},
         {{0x1000, {0xFF, 0xB1, 0xFF, 0xB3}}}},
        {"bytes further apart than a block",   // 0x10ED - 0x1000 = 237
         {{0x1002, 1}, {0x10ED, 2}},
         {{0x1000, {0xFF, 0xFF, 1, 0xFF}}, {0x10EC, {0xFF, 2, 0xFF, 0xFF}}}},
        {"the last word of the address space",
         {{0xFFFFFFFEu, 1}, {0xFFFFFFFFu, 2}},
         {{0xFFFFFFFCu, {0xFF, 0xFF, 1, 2}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLink fresh;
        fresh.image = c.image;
        LinkJobState state;
        LinkBlock assembler;
        LINK_JobProgram(state, assembler, ranges, fresh.Ops(), reply);
        EXPECT_EQ(state.result, LINK_RESULT_OK);
        ASSERT_EQ(fresh.sent.size(), c.blocks.size());
        for (size_t i = 0; i < c.blocks.size(); ++i) {
            EXPECT_EQ(fresh.sent[i].base, c.blocks[i].base) << i;
            EXPECT_EQ(fresh.sent[i].data, c.blocks[i].data) << i;
        }
    }
}

TEST_F(ProgramJob, FullBlockThenOneByteRoundedToAWord)
{
    link.Fill(0x1000, 237);
    Run();
    EXPECT_EQ(job.result, LINK_RESULT_OK);
    ASSERT_EQ(link.sent.size(), 2u);
    EXPECT_EQ(link.sent[0].base, 0x1000u);
    ASSERT_EQ(link.sent[0].data.size(), 236u);
    EXPECT_EQ(link.sent[0].data[235], 235);
    EXPECT_EQ(link.sent[1].base, 0x10ECu);
    EXPECT_EQ(link.sent[1].data, (std::vector<uint8_t>{236, 0xFF, 0xFF, 0xFF}));
}

TEST_F(ProgramJob, EmptyImageFailsAndSendsNothing)
{
    Run();
    EXPECT_EQ(job.result, LINK_RESULT_FAILED);
    EXPECT_TRUE(link.sent.empty());
}

// Bytes between range 1 and range 2 are never sent by the walk: an image
// that holds any is refused whole, before a block goes out, with the first
// such address. Bytes in range 2 are reached by the walk's jump.
TEST_F(ProgramJob, DataBetweenTheRangesIsRefusedBeforeAnythingIsSent)
{
    ranges.start[0] = 0x100;
    ranges.length[0] = 0x10;
    ranges.start[1] = 0x1000;
    ranges.length[1] = 0x100;
    link.Fill(0x100, 0x10);
    link.image[0x300] = 0x66;
    link.image[0x200] = 0x55;
    Run();
    EXPECT_EQ(job.result, LINK_RESULT_FAILED);
    EXPECT_EQ(job.address, 0x200u) << "the first address the walk would skip";
    EXPECT_TRUE(link.sent.empty());

    // Just past range 1 is the gap's first address; range 2 itself is fine.
    FakeLink edge;
    edge.Fill(0x100, 0x11);
    LinkJobState state;
    LinkBlock assembler;
    LINK_JobProgram(state, assembler, ranges, edge.Ops(), reply);
    EXPECT_EQ(state.result, LINK_RESULT_FAILED);
    EXPECT_EQ(state.address, 0x110u);
    EXPECT_TRUE(edge.sent.empty());
}

TEST_F(ProgramJob, TheWalkJumpsFromRangeOneToRangeTwo)
{
    ranges.start[0] = 0x100;
    ranges.length[0] = 0x4;
    ranges.start[1] = 0x800;
    ranges.length[1] = 0x10;
    link.Fill(0x100, 4);
    link.Fill(0x800, 4, 0x40);
    Run();
    EXPECT_EQ(job.result, LINK_RESULT_OK);
    ASSERT_EQ(link.sent.size(), 2u);
    EXPECT_EQ(link.sent[1].base, 0x800u);
    EXPECT_EQ(link.sent[1].data, (std::vector<uint8_t>{0x40, 0x41, 0x42, 0x43}));
    EXPECT_EQ(job.count, 0);
}

// Which images fit which ranges, and what a refusal says.
TEST(ProgramFit, ImagesAgainstRanges)
{
    LinkRanges one;
    one.start[0] = 0x1000;
    one.length[0] = 0x400;
    LinkRanges two = one;
    two.start[1] = 0x2000;
    two.length[1] = 0x400;
    LinkRanges reversed;   // range 2 below range 1
    reversed.start[0] = 0x2000;
    reversed.length[0] = 0x100;
    reversed.start[1] = 0x1000;
    reversed.length[1] = 0x100;
    const struct {
        const char* name;
        LinkRanges ranges;
        MapImage image;
        LinkFit fit;
        uint32_t first;
        const char* text;
    } cases[] = {
        {"empty", one, {}, LINK_FIT_EMPTY, 0, "No data to program"},
        {"inside range 1", one, {{0x1000, 1}, {0x13FF, 2}}, LINK_FIT_OK, 0, ""},
        {"in both ranges", two, {{0x1000, 1}, {0x23FF, 2}}, LINK_FIT_OK, 0, ""},
        {"in the gap",
         two,
         {{0x1000, 1}, {0x1400, 2}, {0x17FF, 3}},
         LINK_FIT_GAP,
         0x1400,
         "Data at 1400 lies between the application ranges 1000-13FF and 2000-23FF"},
        {"below range 1",
         one,
         {{0xFFF, 1}},
         LINK_FIT_OUTSIDE,
         0xFFF,
         "Data at FFF lies outside the application range 1000-13FF"},
        {"above range 2",
         two,
         {{0x2400, 1}},
         LINK_FIT_OUTSIDE,
         0x2400,
         "Data at 2400 lies outside the application ranges 1000-13FF and 2000-23FF"},
        {"the gap wins over outside", two, {{0x10, 1}, {0x1800, 2}}, LINK_FIT_GAP, 0x1800, nullptr},
        {"between reversed ranges", reversed, {{0x1800, 1}}, LINK_FIT_OUTSIDE, 0x1800, nullptr},
        {"top of the address space", one, {{0xFFFFFFFFu, 1}}, LINK_FIT_OUTSIDE, 0xFFFFFFFFu, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLink f;
        f.image = c.image;
        uint32_t first = 0;
        EXPECT_EQ(LINK_CheckFit(f.Ops(), c.ranges, &first), c.fit);
        if (c.fit == LINK_FIT_GAP || c.fit == LINK_FIT_OUTSIDE) {
            EXPECT_EQ(first, c.first);
        }
        if (c.text) {
            EXPECT_EQ(LINK_FitText(c.fit, first, c.ranges), c.text);
        }
    }
}

TEST_F(ProgramJob, ARefusedBlockIsNotOfferedAgain)
{
    link.Fill(0x2000, 300);
    link.refuse_sends = 1;
    link.refuse_address = 0x2010;
    link.refuse_value = 0x5A;
    Run();
    EXPECT_EQ(job.result, LINK_RESULT_FAILED);
    EXPECT_EQ(job.address, 0x2010u);
    EXPECT_EQ(job.value, 0x5A);
    EXPECT_EQ(job.said, LINK_SAID_REFUSED) << "the address and the code are the target's";
    // The walk stopped at the refused first block, and the end of the job
    // did not send it once more.
    EXPECT_EQ(link.sent.size(), 0u);
    EXPECT_EQ(link.refuse_sends, 0);
}

TEST_F(ProgramJob, ABlockNobodyAnsweredNamesItselfNotTheBuffer)
{
    // The target said nothing: the failure names the block, not what an
    // earlier frame left in the reply buffer.
    link.Fill(0x2000, 300);
    link.fail_sends = 1;
    Run();
    EXPECT_EQ(job.result, LINK_RESULT_FAILED);
    EXPECT_EQ(job.address, 0x2000u);
    EXPECT_EQ(job.value, 0);
    EXPECT_EQ(job.said, LINK_SAID_UNANSWERED);
}

TEST_F(ProgramJob, BlockLeftOpenByAFailedJobIsNotSentLater)
{
    link.image = {{0x3000, 0xAA}};
    link.refuse_sends = 100;
    Run();
    EXPECT_EQ(job.result, LINK_RESULT_FAILED);
    link.refuse_sends = 0;
    link.image = {{0x5001, 0xBB}};
    Run();
    EXPECT_EQ(job.result, LINK_RESULT_OK);
    ASSERT_EQ(link.sent.size(), 1u);
    EXPECT_EQ(link.sent[0].base, 0x5000u);
    EXPECT_EQ(link.sent[0].data, (std::vector<uint8_t>{0xFF, 0xBB, 0xFF, 0xFF}));
}

TEST_F(ProgramJob, CancelSendsTheOpenBlockAndEndsCancelled)
{
    link.Fill(0x1000, 600);
    link.cancel_after_sends = 1;
    Run();
    EXPECT_EQ(job.result, LINK_RESULT_CANCELLED);
    ASSERT_EQ(link.sent.size(), 2u);   // the first full block, then the open one
    EXPECT_EQ(link.sent[1].base, 0x10ECu);
    EXPECT_EQ(link.sent[1].data.size(), 4u);   // cancelled right after its first byte
}

TEST_F(ProgramJob, CancelWhoseLastBlockFailsEndsFailed)
{
    link.Fill(0x1000, 8);
    link.cancel = 1;
    link.refuse_sends = 1;
    Run();
    EXPECT_EQ(job.result, LINK_RESULT_FAILED);
}

TEST_F(ProgramJob, ProgressEveryHundredAndTwentyNineBytes)
{
    link.Fill(0x1000, 300);
    Run();
    EXPECT_EQ(link.range, std::make_pair(0, 300));
    EXPECT_EQ(link.positions, (std::vector<int32_t>{1, 130, 259}));
}

}   // namespace
