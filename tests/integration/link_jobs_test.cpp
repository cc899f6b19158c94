/*
 * These tests run each link job against the pty simulator brought up by LinkFixture::StartLink.
 * Each checks the job's result code, the simulator's memory and statistics, the log lines counted
 * by LogCount, and the recorded notices and errors. Jobs called with a first argument of 1 record
 * an error or notice for the user; the not-blank test shows a call with 0 failing without adding
 * one. Cancellation is checked once each for programming, verifying and reading back. The last
 * test switches from map images to the loader's own memory image.
 */
#include <cstring>

#include "data/mem_image.h"

#include "link_fixture.h"

namespace {

using Notices = std::vector<AppRecordedNotice>;

class LinkJobs : public LinkFixture {};

// Ranges are taken from the simulator's configuration: range 0 at its default of 0x1000 bytes from
// 0x1000, and range 1 as set here. After 200 ms of polling, "Connected" is still logged only once.
// The CRC stays unknown until a CRC job runs.
TEST_F(LinkJobs, ConnectFillsTargetInfoAndLogsOnce)
{
    config.range_start[1] = 0x20000;
    config.range_length[1] = 0x100;
    StartLink();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));   // many polls
    EXPECT_EQ(LogCount("Connected with target\r\n"), 1);
    TargetInfo t;
    ASSERT_EQ(LINK_GetTargetInfo(&t), 1);
    EXPECT_EQ(t.version, 112u);
    EXPECT_STREQ(t.cpu_name, "RX62N");
    EXPECT_STREQ(t.app_name, "KALUNA");
    EXPECT_EQ(t.range_start[0], 0x1000u);
    EXPECT_EQ(t.range_length[0], 0x1000u);
    EXPECT_EQ(t.range_start[1], 0x20000u);
    EXPECT_EQ(t.range_length[1], 0x100u);
    EXPECT_EQ(t.target_crc, LINK_CRC_UNKNOWN);
    EXPECT_EQ(t.password_refused, 0);
}

// Each job logs a started/succeed pair and, being called with 1, records one notice, so four
// notices in all.
TEST_F(LinkJobs, CheckBlankClearMakeValidStartSucceed)
{
    StartLink();
    EXPECT_EQ(LINK_CheckBlank(1), LINK_RESULT_OK);
    EXPECT_EQ(LINK_Clear(1), LINK_RESULT_OK);
    EXPECT_EQ(LINK_MakeValid(1), LINK_RESULT_OK);
    EXPECT_EQ(LINK_StartApplication(1), LINK_RESULT_OK);
    EXPECT_EQ(LogCount("Check blank started\r\nCheck blank succeed\r\n"), 1);
    EXPECT_EQ(LogCount("Clear target started\r\nClear target succeed\r\n"), 1);
    EXPECT_EQ(LogCount("Make valid started\r\nMake valid succeed\r\n"), 1);
    EXPECT_EQ(LogCount("Start application started\r\nStart application succeed\r\n"), 1);
    Notices n = APP_RecordedNotices();
    ASSERT_EQ(n.size(), 4u);
    EXPECT_EQ(n[0].text, "Target is blank");
    EXPECT_EQ(n[0].caption, "Check blank");
    EXPECT_EQ(n[2].text, "Target has been made valid");
    EXPECT_EQ(n[3].text, "Application has been started");
    EXPECT_TRUE(sim->Stats().valid);
    EXPECT_TRUE(sim->Stats().started);
    EXPECT_EQ(APP_GetRunFailed(), 0) << ViewLog_RecordedText();
    EXPECT_TRUE(APP_RecordedErrors().empty());
}

// The address 1000 and value 3C in the message come from the byte loaded before the fault. Only
// the call made with 1 records an error, but both calls log a failure and leave the run-failed
// flag set.
TEST_F(LinkJobs, NotBlankFailsWithAddressAndValue)
{
    StartLink();
    uint8_t b = 0x3C;
    sim->Load(0x1000, &b, 1);
    Fault([](BtlSimFaults& f) { f.force_not_blank = true; });
    EXPECT_EQ(LINK_CheckBlank(1), LINK_RESULT_FAILED);
    EXPECT_EQ(LINK_Clear(0), LINK_RESULT_FAILED);
    EXPECT_EQ(LogCount("Check blank failed\r\n"), 1);
    EXPECT_EQ(LogCount("Clear target failed\r\n"), 1);
    ASSERT_EQ(APP_RecordedErrors().size(), 1u);   // the second was not interactive
    EXPECT_EQ(APP_RecordedErrors()[0], "Target not blank, 3C at address 1000");
    EXPECT_EQ(APP_GetRunFailed(), 1);
}

// The image touches both ranges. The CRC job then asks for one plain CRC and one per configured
// range, and the logged CRC matches what the simulator computes over its ranges.
TEST_F(LinkJobs, ProgramVerifyAndCrcMatchTheTarget)
{
    config.range_start[1] = 0x8000;
    config.range_length[1] = 0x200;
    StartLink();
    TestImage image;
    for (uint32_t i = 0; i < 700; ++i) image[0x1100 + i] = static_cast<uint8_t>(i * 13 + 1);
    for (uint32_t i = 0; i < 10; ++i) image[0x8010 + i] = static_cast<uint8_t>(0xA0 + i);
    EXPECT_EQ(LINK_Program(0, &image), LINK_RESULT_OK);
    for (const auto& [a, v] : image) ASSERT_EQ(sim->Peek(a), v) << std::hex << a;
    EXPECT_EQ(LINK_VerifyLoaded(0, &image), LINK_RESULT_OK);
    EXPECT_EQ(LINK_VerifyAll(0, &image), LINK_RESULT_OK);
    uint32_t crc = LINK_GetCrc(1);
    EXPECT_EQ(crc, sim->RangesCrc());
    char line[64];
    std::snprintf(line, sizeof line, "Target CRC is %X\r\n", crc);
    EXPECT_EQ(LogCount(line), 1);
    EXPECT_EQ(LogCount("Programming target started\r\nProgramming target succeed\r\n"), 1);
    EXPECT_EQ(LogCount("Verify loaded program started\r\nVerify loaded program succeed\r\n"), 1);
    EXPECT_EQ(LogCount("Verify all bytes started\r\nVerify all bytes succeed\r\n"), 1);
    ASSERT_EQ(sim->Stats().crc_requests.size(), 3u);   // plain, range 1, range 2
    TargetInfo t;
    LINK_GetTargetInfo(&t);
    EXPECT_EQ(t.target_crc, crc);
}

// With no range 2, only a plain request and one for range 1 go out. The payload is the range's
// start and then its length, each as 32 bits with the low byte first: 00 10 00 00 is 0x1000 for
// both.
TEST_F(LinkJobs, CrcWithoutRangeTwoAsksForRangeOneOnly)
{
    StartLink();
    EXPECT_EQ(LINK_GetCrc(0), sim->RangesCrc());
    auto req = sim->Stats().crc_requests;
    ASSERT_EQ(req.size(), 2u);
    EXPECT_TRUE(req[0].empty());
    EXPECT_EQ(req[1], (std::vector<uint8_t>{0x00, 0x10, 0, 0, 0x00, 0x10, 0, 0}));
}

// Two bytes with a hole between them still go out as one block. 237 bytes take two blocks: 236
// bytes fill a block, as the refused second block in the write-error test starting at 0x1000 +
// 0xEC shows.
TEST_F(LinkJobs, BlockExamples)
{
    StartLink();
    TestImage two = {{0x1001, 0xB1}, {0x1003, 0xB3}};
    EXPECT_EQ(LINK_Program(0, &two), LINK_RESULT_OK);
    EXPECT_EQ(sim->Stats().blocks, 1);
    EXPECT_EQ(sim->Peek(0x1001), 0xB1);
    EXPECT_EQ(sim->Peek(0x1003), 0xB3);

    sim->ResetStats();
    TestImage full;
    for (uint32_t i = 0; i < 237; ++i) full[0x1100 + i] = static_cast<uint8_t>(i);
    EXPECT_EQ(LINK_Program(0, &full), LINK_RESULT_OK);
    EXPECT_EQ(sim->Stats().blocks, 2);
    EXPECT_EQ(sim->Peek(0x1100 + 236), 236);
}

// write_error_at_block = 1 lets block 0 through and refuses block 1. That gives two program
// requests and an error naming 0x10EC, which is 236 bytes past 0x1000.
TEST_F(LinkJobs, ProgramWriteErrorReportsTheTargetsAddressAndValue)
{
    StartLink();
    Fault([](BtlSimFaults& f) {
        f.write_error_at_block = 1;
        f.write_error_value = 0x5A;
    });
    TestImage image;
    for (uint32_t i = 0; i < 600; ++i) image[0x1000 + i] = 1;
    EXPECT_EQ(LINK_Program(1, &image), LINK_RESULT_FAILED);
    EXPECT_EQ(LogCount("Programming target failed\r\n"), 1);
    ASSERT_EQ(APP_RecordedErrors().size(), 1u);
    // The error frame comes in place of the acknowledge: it is the refusal,
    // with the block's address and the target's code. The refused block goes
    // out once: neither sent again nor offered once more at the job's end.
    EXPECT_EQ(APP_RecordedErrors()[0], "Error occured: 5A on address 10EC");
    EXPECT_EQ(sim->Stats().requests[BTL_CMD_PROGRAM], 2);
    EXPECT_EQ(APP_GetRunFailed(), 1);
}

// The first differing byte is at 0x1804, which now holds 0x77. Only the verify called with 1
// records the error; both log their failure.
TEST_F(LinkJobs, VerifyFindsTheFirstDifferingByte)
{
    StartLink();
    TestImage image;
    for (uint32_t i = 0; i < 16; ++i) image[0x1800 + i] = static_cast<uint8_t>(i);
    ASSERT_EQ(LINK_Program(0, &image), LINK_RESULT_OK);
    uint8_t wrong[] = {0x77, 0x78};
    sim->Load(0x1804, wrong, 2);
    EXPECT_EQ(LINK_VerifyLoaded(1, &image), LINK_RESULT_FAILED);
    EXPECT_EQ(LINK_VerifyAll(0, &image), LINK_RESULT_FAILED);
    EXPECT_EQ(LogCount("Verify loaded program failed\r\n"), 1);
    EXPECT_EQ(LogCount("Verify all bytes failed\r\n"), 1);
    ASSERT_EQ(APP_RecordedErrors().size(), 1u);
    EXPECT_EQ(APP_RecordedErrors()[0], "Verify error, 77 at 1804");
}

// A read of length 0 returns an empty image without sending any request. For 250 bytes, the logged
// end address is 0x1200 + 250 - 1 = 0x12F9, and three requests go out. The caller owns the
// returned image and deletes it.
TEST_F(LinkJobs, ReadBackOfNothingAndOfTwoHundredFiftyBytes)
{
    StartLink();
    std::vector<uint8_t> bytes(250);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i ^ 0x5A);
    sim->Load(0x1200, bytes.data(), 250);

    auto* none = static_cast<TestImage*>(LINK_ReadBack(0, 0x1200, 0));
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(sim->Stats().requests[8], 0);
    delete none;

    auto* got = static_cast<TestImage*>(LINK_ReadBack(1, 0x1200, 250));
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(got->size(), 250u);
    for (uint32_t i = 0; i < 250; ++i) ASSERT_EQ((*got)[0x1200 + i], bytes[i]);
    EXPECT_EQ(sim->Stats().requests[8], 3);
    EXPECT_EQ(LogCount("Read back from 0x1200 to 0x12F9 started\r\nRead back succeed\r\n"), 1);
    Notices n = APP_RecordedNotices();
    ASSERT_FALSE(n.empty());
    EXPECT_EQ(n.back().text, "Success");
    delete got;
}

struct CancelCase {
    const char* name;
    int which;   // 0 program, 1 verify loaded, 2 read back
};

class LinkCancel : public LinkFixture, public ::testing::WithParamInterface<CancelCase> {};

// Progress is cancelled at position 2 of 2000 bytes. The returned read-back image holds fewer than
// 2000 bytes, and its result is taken from LINK_GetJobResult. The single recorded error keeps its
// trailing CRLF.
TEST_P(LinkCancel, EndsCancelledWithTheCancelReport)
{
    StartLink();
    TestImage image;
    for (uint32_t i = 0; i < 2000; ++i) image[0x1000 + i] = static_cast<uint8_t>(i);
    if (GetParam().which == 1) {
        for (const auto& [a, v] : image)
            sim->Load(a, &v, 1);   // verify finds no difference before the cancel
    }
    PROGRESS_RecordCancelAtPos(2);
    int result = -1;
    switch (GetParam().which) {
    case 0:
        result = LINK_Program(1, &image);
        break;
    case 1:
        result = LINK_VerifyLoaded(1, &image);
        break;
    case 2: {
        auto* got = static_cast<TestImage*>(LINK_ReadBack(1, 0x1000, 2000));
        result = LINK_GetJobResult();
        ASSERT_NE(got, nullptr);
        EXPECT_LT(got->size(), 2000u);
        delete got;
        break;
    }
    }
    EXPECT_EQ(result, LINK_RESULT_CANCELLED);
    EXPECT_EQ(LogCount("Job has been cancelled\r\n"), 1);
    ASSERT_EQ(APP_RecordedErrors().size(), 1u);
    EXPECT_EQ(APP_RecordedErrors()[0], "Job has been cancelled\r\n");
    // The worker clears the flag: the next job runs to its end.
    EXPECT_EQ(LINK_MakeValid(0), LINK_RESULT_OK);
}

// Each case's name becomes the test's suffix.
INSTANTIATE_TEST_SUITE_P(Jobs, LinkCancel,
                         ::testing::Values(CancelCase{"program", 0}, CancelCase{"verify", 1},
                                           CancelCase{"readback", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}   // namespace

namespace {

// Two areas of 300 and 200 bytes are programmed and verified. The read-back comes as a MemImage,
// which is freed with MEM_Free like the source image.
TEST_F(LinkJobs, MemoryImagesProgramVerifyAndReadBack)
{
    StartLink();
    LINK_SetImageOps(nullptr);   // the loader's own memory image
    MemImage* image = MEM_Create();
    ASSERT_NE(image, nullptr);
    std::vector<uint8_t> bytes(500);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 3);
    ASSERT_EQ(MEM_AddBytes(image, 0x1400, 300, bytes.data()), 0);
    ASSERT_EQ(MEM_AddBytes(image, 0x1800, 200, bytes.data() + 300), 0);
    EXPECT_EQ(LINK_Program(0, image), LINK_RESULT_OK);
    EXPECT_EQ(LINK_VerifyLoaded(0, image), LINK_RESULT_OK);
    EXPECT_EQ(LINK_VerifyAll(0, image), LINK_RESULT_OK);
    auto* back = static_cast<MemImage*>(LINK_ReadBack(0, 0x1400, 300));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(MEM_GetByteCount(back), 300u);
    for (uint32_t i = 0; i < 300; ++i) ASSERT_EQ(MEM_GetByte(back, 0x1400 + i), bytes[i]);
    MEM_Free(back);
    MEM_Free(image);
}

}   // namespace
