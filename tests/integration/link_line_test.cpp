// Requests and answers stay in step with a target that is slow: one that is
// busy for a while before it answers, one on a slow line. A job never ends
// as a success unless the target holds (or gave) exactly the bytes.
#include "link_fixture.h"

namespace {

class LinkLine : public LinkFixture {
protected:
    // `count` bytes of a pattern from the start of range 1.
    TestImage Pattern(uint32_t count, uint8_t seed = 1) const
    {
        TestImage image;
        for (uint32_t i = 0; i < count; ++i)
            image[config.range_start[0] + i] = static_cast<uint8_t>(i * 31 + seed);
        return image;
    }
    // Every byte of the image is in the target, byte for byte.
    ::testing::AssertionResult TargetHolds(const TestImage& image) const
    {
        for (const auto& [a, v] : image)
            if (sim->Peek(a) != v)
                return ::testing::AssertionFailure() << "target differs at " << std::hex << a << ": "
                                                     << int(sim->Peek(a)) << " for " << int(v);
        return ::testing::AssertionSuccess();
    }
    void Stall(int command, int request, uint32_t ms)
    {
        BtlSimFaults f = sim->Faults();
        f.stalls.push_back({command, request, ms});
        sim->SetFaults(f);
    }
};

// 1200 bytes: blocks at 1000, 10EC, 11D8, 12C4, 13B0 and 149C.
constexpr uint32_t kImageBytes = 1200;
constexpr int kBlocks = 6;

TEST_F(LinkLine, AProgramBlockAnsweredLateIsSentAgainAndEverythingStaysInStep)
{
    config.baud = 57600;
    StartLink();
    const TestImage image = Pattern(kImageBytes);
    // Busy 2.5 s before the acknowledge of block 2: the block goes out again
    // after 2 s, and the target then acknowledges both copies.
    Stall(BTL_CMD_PROGRAM, 2, 2500);
    ASSERT_EQ(LINK_Program(0, const_cast<TestImage*>(&image)), LINK_RESULT_OK) << ViewLog_RecordedText();
    EXPECT_TRUE(TargetHolds(image));
    EXPECT_EQ(sim->Stats().requests[BTL_CMD_PROGRAM], kBlocks + 1) << "one block sent twice, no other";
    EXPECT_EQ(LogCount("Retry: program block at 11D8 sent 2 times\r\n"), 1) << ViewLog_RecordedText();
    EXPECT_EQ(LogCount("Skipped 1 stale byte before program block at 12C4\r\n"), 1) << ViewLog_RecordedText();
    EXPECT_EQ(LINK_VerifyLoaded(0, const_cast<TestImage*>(&image)), LINK_RESULT_OK);
    EXPECT_EQ(APP_GetRunFailed(), 0);
}

TEST_F(LinkLine, ARefusedBlockFailsTheJobAlsoAfterALateAnswer)
{
    const struct {
        const char* name;
        int stall_request;   // -1: none
        int refused;
    } cases[] = {
        {"a stall, then the last block refused", 1, kBlocks - 1},
        {"a stall, then the next block refused", 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        config.baud = 57600;
        StartLink();
        const TestImage image = Pattern(kImageBytes);
        BtlSimFaults f = sim->Faults();
        f.write_error_at_block = c.refused;
        sim->SetFaults(f);
        if (c.stall_request >= 0) Stall(BTL_CMD_PROGRAM, c.stall_request, 2500);
        EXPECT_EQ(LINK_Program(0, const_cast<TestImage*>(&image)), LINK_RESULT_FAILED)
            << ViewLog_RecordedText();
        EXPECT_EQ(LogCount("Programming target failed\r\n"), 1);
        const uint32_t refused_at = config.range_start[0] + static_cast<uint32_t>(c.refused) * 236;
        EXPECT_EQ(sim->Peek(refused_at), 0xFF) << "the refused block is not in the target";
        EXPECT_EQ(APP_GetRunFailed(), 1);
        TearDown();
    }
}

TEST_F(LinkLine, AReadAnsweredLateGivesExactlyTheTargetsBytes)
{
    config.baud = 57600;
    StartLink();
    const TestImage target = Pattern(708, 7);
    for (const auto& [a, v] : target) sim->Load(a, &v, 1);
    // 500 ms: later than both receives of the first send, so the read goes
    // out again and the target answers both copies.
    Stall(BTL_CMD_READ, 2, 500);
    auto* back = static_cast<TestImage*>(LINK_ReadBack(0, config.range_start[0], 708));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(LINK_GetJobResult(), LINK_RESULT_OK) << ViewLog_RecordedText();
    EXPECT_EQ(*back, target);
    EXPECT_EQ(LogCount("Retry: read of 120 bytes at 10F0 sent 2 times\r\n"), 1) << ViewLog_RecordedText();
    delete back;

    // Busier than the whole exchange waits: the read back fails, and what it
    // did read is still the target's own bytes.
    Stall(BTL_CMD_READ, sim->Stats().requests[BTL_CMD_READ] + 3, 2500);
    back = static_cast<TestImage*>(LINK_ReadBack(0, config.range_start[0], 708));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(LINK_GetJobResult(), LINK_RESULT_ERROR);
    EXPECT_EQ(back->size(), 360u) << "three chunks came before the stall";
    for (const auto& [a, v] : *back) EXPECT_EQ(v, target.at(a)) << std::hex << a;
    delete back;
}

TEST_F(LinkLine, VerifyWithALateAnswerComparesTheRightChunks)
{
    config.baud = 57600;
    StartLink();
    TestImage image = Pattern(708, 3);
    for (const auto& [a, v] : image) sim->Load(a, &v, 1);
    Stall(BTL_CMD_READ, 1, 500);
    EXPECT_EQ(LINK_VerifyLoaded(0, &image), LINK_RESULT_OK) << ViewLog_RecordedText();
    // One byte differs in chunk 4; a stall at chunk 2 must not shift the
    // comparison onto the wrong chunk.
    image[config.range_start[0] + 400] ^= 0xFF;
    Stall(BTL_CMD_READ, sim->Stats().requests[BTL_CMD_READ] + 1, 500);
    EXPECT_EQ(LINK_VerifyLoaded(1, &image), LINK_RESULT_FAILED);
    ASSERT_EQ(APP_RecordedErrors().size(), 1u);
    char expected[64];
    std::snprintf(expected, sizeof expected, "Verify error, %X at %X", sim->Peek(config.range_start[0] + 400),
                  config.range_start[0] + 400);
    EXPECT_EQ(APP_RecordedErrors()[0], expected);
}

// Every rate the options offer must work: the frames take seconds on the wire
// at the lowest ones, far longer than the protocol's own time-outs.
class LinkSlowLine : public LinkLine, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(LinkSlowLine, ProgramVerifyAndReadBackSucceedWithTheRightBytes)
{
    config.baud = GetParam();
    config.range_length[0] = 256;   // the whole range: two blocks, three reads
    StartLink();
    const TestImage image = Pattern(256, 5);
    ASSERT_EQ(LINK_Program(0, const_cast<TestImage*>(&image)), LINK_RESULT_OK) << ViewLog_RecordedText();
    EXPECT_TRUE(TargetHolds(image));
    EXPECT_EQ(LINK_VerifyAll(0, const_cast<TestImage*>(&image)), LINK_RESULT_OK) << ViewLog_RecordedText();
    auto* back = static_cast<TestImage*>(LINK_ReadBack(0, config.range_start[0], 256));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(LINK_GetJobResult(), LINK_RESULT_OK);
    EXPECT_EQ(*back, image);
    delete back;
    EXPECT_EQ(sim->Stats().requests[BTL_CMD_PROGRAM], 2) << "no block sent twice";
    EXPECT_EQ(LogCount("Retry:"), 0) << ViewLog_RecordedText();
    EXPECT_EQ(APP_GetRunFailed(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rates, LinkSlowLine, ::testing::Values(1200u, 2400u, 4800u),
                         [](const ::testing::TestParamInfo<uint32_t>& i) { return std::to_string(i.param); });

TEST_F(LinkLine, ARefusedBlockFailsOnTheSlowestLine)
{
    config.baud = 1200;
    config.range_length[0] = 256;
    StartLink();
    // A full first block (2.3 s on the wire), then a short one the target
    // refuses.
    const TestImage image = Pattern(256, 9);
    Fault([](BtlSimFaults& f) { f.write_error_at_block = 1; });
    EXPECT_EQ(LINK_Program(0, const_cast<TestImage*>(&image)), LINK_RESULT_FAILED) << ViewLog_RecordedText();
    EXPECT_EQ(sim->Peek(config.range_start[0] + 236), 0xFF);
    EXPECT_EQ(sim->Stats().blocks, 1) << "the first block went through once";
}

}   // namespace
