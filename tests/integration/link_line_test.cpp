// Requests and answers stay in step with a target that is slow: one that is
// busy for a while before it answers, one on a slow line. A job never ends
// as a success unless the target holds (or gave) exactly the bytes.
#include "link_fixture.h"
#include "link/link_state.h"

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

namespace {

// A target that answers a request late and its copy later still: the copy's
// answer comes long after the line went quiet, when the next request is out.
// Acknowledges and memory frames name no request; only the line's ledger
// keeps them apart.
TEST_F(LinkLine, TheLateAcknowledgeOfACopyNeverConfirmsTheNextBlock)
{
    config.baud = 57600;
    StartLink();
    const TestImage image = Pattern(kImageBytes);
    // Block 2 (request 2) answered after 2.5 s, its copy (request 3) 1.5 s
    // after that; block 3 (request 4) is refused.
    Stall(BTL_CMD_PROGRAM, 2, 2500);
    Stall(BTL_CMD_PROGRAM, 3, 1500);
    Fault([](BtlSimFaults& f) { f.write_error_at_block = 3; });
    EXPECT_EQ(LINK_Program(0, const_cast<TestImage*>(&image)), LINK_RESULT_FAILED) << ViewLog_RecordedText();
    EXPECT_EQ(LogCount("Programming target failed\r\n"), 1);
    EXPECT_EQ(sim->Peek(config.range_start[0] + 3 * 236), 0xFF) << "the refused block is not in the target";
    EXPECT_EQ(APP_GetRunFailed(), 1);
    EXPECT_GE(LogCount("Line brought back in step before"), 1) << "the copy still owed brought a sync read";
}

TEST_F(LinkLine, AReadBackWithALateCopyGivesExactlyTheTargetsBytes)
{
    config.baud = 57600;
    StartLink();
    const TestImage target = Pattern(708, 7);
    for (const auto& [a, v] : target) sim->Load(a, &v, 1);
    // Read 2 answered after 0.5 s (both receives of its first send have
    // given up by then), its copy 1.5 s later: every full chunk has the same
    // length, so the copy's frame would fit read 3.
    Stall(BTL_CMD_READ, 2, 500);
    Stall(BTL_CMD_READ, 3, 1500);
    auto* back = static_cast<TestImage*>(LINK_ReadBack(0, config.range_start[0], 708));
    ASSERT_NE(back, nullptr);
    if (LINK_GetJobResult() == LINK_RESULT_OK) {
        EXPECT_EQ(*back, target) << ViewLog_RecordedText();
    } else {
        EXPECT_EQ(LINK_GetJobResult(), LINK_RESULT_ERROR) << ViewLog_RecordedText();
    }
    EXPECT_EQ(LINK_GetJobResult(), LINK_RESULT_OK) << "a sync read keeps the chunks apart";
    delete back;
}

TEST_F(LinkLine, VerifyAllWithALateCopyFindsTheDifference)
{
    config.baud = 57600;
    config.range_length[0] = 708;
    StartLink();
    TestImage image = Pattern(708, 3);
    for (const auto& [a, v] : image) sim->Load(a, &v, 1);
    image[config.range_start[0] + 3 * 120 + 5] ^= 0x5A;   // chunk 3 differs
    Stall(BTL_CMD_READ, 2, 500);
    Stall(BTL_CMD_READ, 3, 1500);
    EXPECT_EQ(LINK_VerifyAll(1, &image), LINK_RESULT_FAILED) << ViewLog_RecordedText();
    ASSERT_EQ(APP_RecordedErrors().size(), 1u);
    char expected[64];
    std::snprintf(expected, sizeof expected, "Verify error, %X at %X", sim->Peek(config.range_start[0] + 365),
                  config.range_start[0] + 365);
    EXPECT_EQ(APP_RecordedErrors()[0], expected);
}

// An answer that no request asked for: some exchange since the line was
// last in step may have taken it, so what they confirmed is read back at the
// end of the job, and the job keeps its success only when it holds.
TEST_F(LinkLine, AnAnswerNobodyAskedForHasTheBlocksBeforeItReadBack)
{
    config.baud = 57600;
    StartLink();
    const TestImage image = Pattern(kImageBytes);
    ASSERT_EQ(LINK_Program(0, const_cast<TestImage*>(&image)), LINK_RESULT_OK);
    sim->Load(config.range_start[0], std::vector<uint8_t>(kImageBytes, 0xFF).data(), kImageBytes);
    sim->ResetStats();
    // Block 2's acknowledge comes twice.
    std::thread doubler([this] {
        WaitFor([this] { return sim->Stats().blocks >= 2; }, 5000);
        Fault([](BtlSimFaults& f) { f.double_reply = 1; });
    });
    EXPECT_EQ(LINK_Program(0, const_cast<TestImage*>(&image)), LINK_RESULT_OK) << ViewLog_RecordedText();
    doubler.join();
    EXPECT_TRUE(TargetHolds(image));
    EXPECT_GE(sim->Stats().requests[BTL_CMD_READ], 2) << "a sync read and the proof's reads";
    EXPECT_EQ(LogCount("Line out of step: "), 1) << ViewLog_RecordedText();
    const LinkJobState& job = LINK_State().job;
    EXPECT_GE(job.line.proven_bytes, 236u);
    // The copy came between two requests (dropped, unexplained) or while the
    // next request was still on the wire (too early to answer it).
    EXPECT_GT(job.line.counts.unexplained_bytes + job.line.counts.early_bytes, 0u);
}

// A port that chatters (a wrong port, an application that talks) never goes
// quiet: every wait on it still ends, and a stop ends them at once.
TEST_F(LinkLine, AChatteringPortHoldsNothingUp)
{
    config.baud = 57600;
    start_faults.chatter_ms = 300;
    StartLink(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(LINK_IsConnected(), 0);
    const auto t = std::chrono::steady_clock::now();
    LINK_Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t, std::chrono::milliseconds(1000));
}

TEST_F(LinkLine, AJobThatMeetsChatterEndsWithAFailure)
{
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled meanwhile" : "left to itself");
        config.baud = 57600;
        StartLink();
        const TestImage image = Pattern(kImageBytes);
        // The target turns into a chattering port after the first block;
        // the user may press Cancel then.
        std::thread chatter([this, cancel] {
            WaitFor([this] { return sim->Stats().blocks >= 1; }, 5000);
            Fault([](BtlSimFaults& f) { f.chatter_ms = 100; });
            if (cancel) {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                LINK_CancelCallback();
            }
        });
        const auto t = std::chrono::steady_clock::now();
        const int result = LINK_Program(0, const_cast<TestImage*>(&image));
        chatter.join();
        EXPECT_NE(result, LINK_RESULT_OK) << ViewLog_RecordedText();
        EXPECT_EQ(APP_GetRunFailed(), result == LINK_RESULT_FAILED ? 1 : 0);
        EXPECT_LT(std::chrono::steady_clock::now() - t, std::chrono::seconds(30));
        TearDown();
    }
}

TEST_F(LinkLine, DataBetweenTheRangesIsRefusedBeforeABlockGoesOut)
{
    config.baud = 57600;
    config.range_length[0] = 0x400;
    config.range_start[1] = 0x2000;
    config.range_length[1] = 0x400;
    StartLink();
    ASSERT_TRUE(WaitFor(
        [] {
            TargetInfo i;
            return LINK_GetTargetInfo(&i) && i.range_length[1] == 0x400;
        },
        2000));
    const TestImage image = Pattern(0x800);   // 1000-17FF: 1400-17FF lies in the gap
    EXPECT_EQ(LINK_Program(1, const_cast<TestImage*>(&image)), LINK_RESULT_FAILED);
    EXPECT_EQ(sim->Stats().requests[BTL_CMD_PROGRAM], 0);
    ASSERT_EQ(APP_RecordedErrors().size(), 1u);
    EXPECT_EQ(APP_RecordedErrors()[0],
              "Data at 1400 lies between the application ranges 1000-13FF and 2000-23FF");
    EXPECT_EQ(LogCount("Programming target failed\r\n"), 1);
}

}   // namespace

namespace {

// A target that refuses the password answers at once; it is still polled
// no more often than a silent line is (four connect time-outs a poll).
TEST_F(LinkLine, ARefusingTargetIsPolledAtTheSilentLinesPace)
{
    config.baud = 115200;
    start_faults.refuse_password = 1000000;
    StartLink(false);
    ASSERT_TRUE(WaitFor([] { return LogCount("Password comparison failed\r\n") == 1; }, 3000));
    const int before = sim->Stats().requests[BTL_CMD_CONNECT];
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const int polls = sim->Stats().requests[BTL_CMD_CONNECT] - before;
    // 1210000 / 115200 + 40 = 50 ms a receive, four receives a poll.
    EXPECT_LE(polls, 2 * 1000 / 200 + 2);
    EXPECT_GE(polls, 2);
    EXPECT_EQ(LINK_IsConnected(), 0);
}

}   // namespace
