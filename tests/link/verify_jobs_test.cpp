/*
 * Tests the three read-back jobs against FakeLink. FakeLink records each read as an address and
 * length, records the progress range and positions, and can fail a read or cancel after a set
 * number of reads. LINK_JobVerifyLoaded compares the target only where the image holds bytes.
 * LINK_JobVerifyAll compares a whole range and expects erased bytes where the image has none.
 * LINK_JobReadBack copies a range into link.read_back. Each helper clears job.result first, so an
 * earlier call's result cannot satisfy a later check.
 */
#include <gtest/gtest.h>

#include "fake_target.h"

namespace {

class VerifyJobs : public ::testing::Test {
protected:
    FakeLink link;
    LinkJobState job;
    uint8_t reply[BTL_REPLY_BUFFER] = {};

    void Loaded()
    {
        job.result = 0;
        LINK_JobVerifyLoaded(job, link.Ops(), reply);
    }
    void All(uint32_t start, int32_t length)
    {
        job.result = 0;
        job.address = start;
        job.count = length;
        LINK_JobVerifyAll(job, link.Ops(), reply);
    }
    void ReadBack(uint32_t start, int32_t count)
    {
        job.result = 0;
        job.address = start;
        job.count = count;
        LINK_JobReadBack(job, link.Ops(), reply);
    }
    // After this the target matches the image byte for byte, so a verify passes unless a test then
    // changes a target byte.
    void TargetCopiesImage() { link.target = link.image; }
};

using Reads = std::vector<std::pair<uint32_t, uint32_t>>;

TEST_F(VerifyJobs, LoadedSplitsIntoChunksOfAHundredAndTwenty)
{
    link.Fill(0x100, 128);
    TargetCopiesImage();
    Loaded();
    EXPECT_EQ(job.result, LINK_RESULT_OK);
    // 128 bytes give 120 + 8; the second read starts at 0x100 + 120 = 0x178.
    EXPECT_EQ(link.reads, (Reads{{0x100, 120}, {0x178, 8}}));
}

TEST_F(VerifyJobs, LoadedSkipsGapsAndReadsEachArea)
{
    link.Fill(0x100, 3);
    link.Fill(0x200, 2);
    TargetCopiesImage();
    Loaded();
    EXPECT_EQ(job.result, LINK_RESULT_OK);
    // Each area gets its own read sized to it, and the gap between is never read.
    EXPECT_EQ(link.reads, (Reads{{0x100, 3}, {0x200, 2}}));
    EXPECT_EQ(job.count, 0);
}

TEST_F(VerifyJobs, LoadedDifferenceNamesTheFirstDifferingByte)
{
    link.Fill(0x2000, 16);
    TargetCopiesImage();
    link.target[0x2004] = 0x99;
    link.target[0x2008] = 0x98;
    Loaded();
    EXPECT_EQ(job.result, LINK_RESULT_FAILED);
    // The first mismatch ends the job, so 0x2008 is not reported; value holds the byte read from
    // the target.
    EXPECT_EQ(job.address, 0x2004u);
    EXPECT_EQ(job.value, 0x99);
}

TEST_F(VerifyJobs, LoadedReadFailureIsAnError)
{
    link.Fill(0x2000, 200);
    TargetCopiesImage();
    link.fail_read_at = 1;
    Loaded();
    // A failed read gives ERROR, while FAILED is kept for a mismatch.
    EXPECT_EQ(job.result, LINK_RESULT_ERROR);
}

TEST_F(VerifyJobs, LoadedEmptyImageSucceedsWithoutReads)
{
    Loaded();
    EXPECT_EQ(job.result, LINK_RESULT_OK);
    EXPECT_TRUE(link.reads.empty());
}

TEST_F(VerifyJobs, LoadedCancelEndsAfterTheCurrentStep)
{
    link.Fill(0x100, 1000);
    TargetCopiesImage();
    link.cancel_after_reads = 2;
    Loaded();
    EXPECT_EQ(job.result, LINK_RESULT_CANCELLED);
    // Exactly two reads happen, so no read starts once the cancel is seen.
    EXPECT_EQ(link.reads.size(), 2u);
}

TEST_F(VerifyJobs, LoadedChunkAtTheTopOfTheAddressSpace)
{
    link.image = {{0xFFFFFFFEu, 1}, {0xFFFFFFFFu, 2}};
    TargetCopiesImage();
    Loaded();
    EXPECT_EQ(job.result, LINK_RESULT_OK);
    // Both top bytes go into one read of 2, so computing the end of the chunk must not wrap past
    // 0xFFFFFFFF.
    EXPECT_EQ(link.reads, (Reads{{0xFFFFFFFEu, 2}}));
}

TEST_F(VerifyJobs, AllExpectsErasedWhereTheImageHasNoData)
{
    All(0x8000, 300);
    EXPECT_EQ(job.result, LINK_RESULT_OK);
    // 300 bytes give 120, 120 and 60, at 0x8000, 0x8000 + 120 = 0x8078 and 0x8078 + 120 = 0x80F0.
    EXPECT_EQ(link.reads, (Reads{{0x8000, 120}, {0x8078, 120}, {0x80F0, 60}}));

    link.reads.clear();
    link.target[0x8100] = 0x00;
    All(0x8000, 300);
    EXPECT_EQ(job.result, LINK_RESULT_FAILED);
    EXPECT_EQ(job.address, 0x8100u);
    EXPECT_EQ(job.value, 0);
}

TEST_F(VerifyJobs, AllComparesImageBytes)
{
    link.Fill(0x8000, 10);
    All(0x8000, 16);
    EXPECT_EQ(job.result, LINK_RESULT_FAILED);   // the target is erased, the image is not
    EXPECT_EQ(job.address, 0x8000u);
    // 0xFF is the erased target byte that differs from the image.
    EXPECT_EQ(job.value, 0xFF);
    TargetCopiesImage();
    All(0x8000, 16);
    EXPECT_EQ(job.result, LINK_RESULT_OK);
}

TEST_F(VerifyJobs, AllProgressOncePerChunk)
{
    All(0x8000, 300);
    EXPECT_EQ(link.range, std::make_pair(0, 300));
    // Progress is reported after every chunk except the last, so 300 bytes give 120 and 240.
    EXPECT_EQ(link.positions, (std::vector<int32_t>{120, 240}));
}

TEST_F(VerifyJobs, ReadBackSizes)
{
    ReadBack(0x400, 0);
    EXPECT_EQ(job.result, LINK_RESULT_OK);
    EXPECT_TRUE(link.reads.empty());
    EXPECT_TRUE(link.read_back.empty());

    for (uint32_t i = 0; i < 250; ++i) link.target[0x400 + i] = static_cast<uint8_t>(i * 7);
    ReadBack(0x400, 250);
    EXPECT_EQ(job.result, LINK_RESULT_OK);
    EXPECT_EQ(link.reads, (Reads{{0x400, 120}, {0x478, 120}, {0x4F0, 10}}));
    ASSERT_EQ(link.read_back.size(), 250u);
    EXPECT_EQ(link.read_back[0x400 + 249], static_cast<uint8_t>(249 * 7));
    // ReadBack reports its position before each read instead: 0, 120, 240.
    EXPECT_EQ(link.positions, (std::vector<int32_t>{0, 120, 240}));
}

TEST_F(VerifyJobs, ReadBackFailureKeepsWhatWasRead)
{
    link.fail_read_at = 1;
    ReadBack(0x400, 250);
    EXPECT_EQ(job.result, LINK_RESULT_ERROR);
    // The chunk read before the failure stays in read_back.
    EXPECT_EQ(link.read_back.size(), 120u);
}

TEST_F(VerifyJobs, ReadBackCancel)
{
    link.cancel_after_reads = 1;
    ReadBack(0x400, 250);
    EXPECT_EQ(job.result, LINK_RESULT_CANCELLED);
    EXPECT_EQ(link.read_back.size(), 120u);
}

}   // namespace
