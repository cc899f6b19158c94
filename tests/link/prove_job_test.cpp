// The end of a job whose line was out of step: what the exchanges in doubt
// confirmed is read again, with the line in step, and the job keeps its
// success only when it holds.
#include <gtest/gtest.h>

#include "fake_target.h"

namespace {

class ProveJob : public FakeJobTest {
protected:
    void SetUp() override
    {
        link.line = true;
        link.written_to_target = true;
        link.Fill(0x1000, 4 * 236);   // four full blocks
    }
    void Program()
    {
        LINK_JobProgram(job, block, ranges, link.Ops(), reply);
        LINK_JobProve(LINK_JOB_PROGRAM, 1, job, link.Ops(), reply);
    }
};

TEST_F(ProveJob, ALineInStepAddsNoRequest)
{
    Program();
    EXPECT_EQ(job.result, LINK_RESULT_OK);
    EXPECT_TRUE(link.reads.empty());
    EXPECT_EQ(job.line.proven_bytes, 0u);
    EXPECT_EQ(link.steps, 1) << "the line is brought in step once (a no-op when it is)";
}

TEST_F(ProveJob, BlocksInDoubtAreReadBackAndKeepTheSuccessWhenTheyHold)
{
    link.doubt = {2, 3};   // the exchanges of blocks 1 and 2
    Program();
    EXPECT_EQ(job.result, LINK_RESULT_OK);
    ASSERT_EQ(link.reads.size(), 4u);   // 236 bytes a block: 120 and 116
    EXPECT_EQ(link.reads[0], std::make_pair(0x1000u + 236, 120u));
    EXPECT_EQ(link.reads[1], std::make_pair(0x1000u + 236 + 120, 116u));
    EXPECT_EQ(link.reads[2].first, 0x1000u + 2 * 236);
    EXPECT_EQ(job.line.doubtful, 2u);
    EXPECT_EQ(job.line.proven_bytes, 2u * 236);
}

TEST_F(ProveJob, ABlockInDoubtThatTheTargetDoesNotHoldFailsTheJob)
{
    // The block's acknowledge was another request's: the target refused it.
    link.written_to_target = false;
    for (uint32_t a = 0x1000; a < 0x1000 + 4 * 236; ++a) link.target[a] = link.image[a];
    link.target[0x1000 + 236 + 17] = 0xFF;
    link.doubt = {2, 2};
    Program();
    EXPECT_EQ(job.result, LINK_RESULT_FAILED);
    EXPECT_EQ(job.address, 0x1000u + 236 + 17);
    EXPECT_EQ(job.value, 0xFF);
}

TEST_F(ProveJob, WhatCannotBeProvenIsAnError)
{
    const struct {
        const char* name;
        int in_step;                           // bringing the line in step fails
        int fail_read_at;                      // a proof read fails
        std::pair<uint32_t, uint32_t> doubt;   // exchanges in doubt
    } cases[] = {
        {"the line cannot be brought in step", 1, -1, {2, 2}},
        {"a proof read fails", 0, 0, {2, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLink f;
        f.line = true;
        f.written_to_target = true;
        f.Fill(0x1000, 4 * 236);
        f.in_step = c.in_step;
        f.fail_read_at = c.fail_read_at;
        f.doubt = c.doubt;
        LinkJobState state;
        LinkBlock assembler;
        LINK_JobProgram(state, assembler, ranges, f.Ops(), reply);
        LINK_JobProve(LINK_JOB_PROGRAM, 1, state, f.Ops(), reply);
        EXPECT_EQ(state.result, LINK_RESULT_ERROR);
    }
}

TEST_F(ProveJob, OnlyTheJobsOwnExchangesAndOnlyASuccessAreProven)
{
    link.doubt = {1, 2};
    LINK_JobProgram(job, block, ranges, link.Ops(), reply);
    LINK_JobProve(LINK_JOB_PROGRAM, 3, job, link.Ops(), reply);   // the job began at exchange 3
    EXPECT_EQ(job.result, LINK_RESULT_OK);
    ASSERT_EQ(link.reads.size(), 0u) << "exchanges 1 and 2 were not this job's";

    // A job that failed claims nothing: nothing is read.
    FakeLink f;
    f.line = true;
    f.Fill(0x1000, 300);
    f.refuse_sends = 1;
    f.doubt = {1, 5};
    LinkJobState state;
    LinkBlock assembler;
    LINK_JobProgram(state, assembler, ranges, f.Ops(), reply);
    LINK_JobProve(LINK_JOB_PROGRAM, 1, state, f.Ops(), reply);
    EXPECT_EQ(state.result, LINK_RESULT_FAILED);
    EXPECT_TRUE(f.reads.empty());
}

TEST_F(ProveJob, AReadBackChunkThatReadsDifferentlyTheSecondTimeIsAnError)
{
    for (uint32_t i = 0; i < 360; ++i) link.target[0x4000 + i] = static_cast<uint8_t>(i);
    job.address = 0x4000;
    job.count = 360;
    MapImage back;
    LinkJobOps ops = link.Ops();
    ops.image = &back;
    ops.add_bytes = [](void* p, uint32_t a, uint32_t n, const uint8_t* d) -> int {
        for (uint32_t i = 0; i < n; ++i) (*static_cast<MapImage*>(p))[a + i] = d[i];
        return 0;
    };
    LINK_JobReadBack(job, ops, reply);
    ASSERT_EQ(job.result, LINK_RESULT_OK);
    // Chunk 2's frame was taken in doubt, and the target's byte differs now.
    link.target[0x4000 + 130] ^= 0xFF;
    link.doubt = {2, 2};
    LINK_JobProve(LINK_JOB_READ_BACK, 1, job, ops, reply);
    EXPECT_EQ(job.result, LINK_RESULT_ERROR);
    // The same read again with the same bytes keeps the success.
    link.target[0x4000 + 130] ^= 0xFF;
    job.result = LINK_RESULT_OK;
    link.doubt = {2, 2};
    LINK_JobProve(LINK_JOB_READ_BACK, 1, job, ops, reply);
    EXPECT_EQ(job.result, LINK_RESULT_OK);
}

TEST_F(ProveJob, AVerifyChunkInDoubtIsComparedAgain)
{
    for (const auto& [a, v] : link.image) link.target[a] = v;
    LINK_JobVerifyLoaded(job, link.Ops(), reply);
    ASSERT_EQ(job.result, LINK_RESULT_OK);
    // The chunk compared in doubt was another chunk's frame; the target
    // differs at the proof.
    link.target[0x1000 + 121] = 0x00;
    link.doubt = {2, 2};
    LINK_JobProve(LINK_JOB_VERIFY_LOADED, 1, job, link.Ops(), reply);
    EXPECT_EQ(job.result, LINK_RESULT_FAILED);
    EXPECT_EQ(job.address, 0x1000u + 121);
    EXPECT_EQ(job.value, 0);
}

}   // namespace
