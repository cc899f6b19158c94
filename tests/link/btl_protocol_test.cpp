// Frames, receives, the exchanges' retries and the CRC over the scripted
// device: every byte the loader sends and what it accepts back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "doubles/fake_device.h"
#include "doubles/temp_settings.h"
#include "link/btl.h"
#include "link/btl_frame.h"
#include "exchange_calls.h"
#include "link/com.h"
#include "doubles/report_record.h"

namespace {

using Bytes = std::vector<uint8_t>;

class Protocol : public FakeDeviceTest {
protected:
    void SetUp() override
    {
        FakeDeviceTest::SetUp();
        COM_Settings s{};
        s.baud_rate = 57600;
        std::strcpy(s.port_name, "COM1");
        s.byte_size = 8;
        ASSERT_EQ(0, COM_Reconfigure(s));
    }
    void Feed(const Bytes& b) { dev.input.insert(dev.input.end(), b.begin(), b.end()); }
    void TearDown() override
    {
        BTL_ResetLine();
        FakeDeviceTest::TearDown();
    }
};

Bytes Reply(uint8_t code, const Bytes& data)
{
    Bytes f{0x68, static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size()), 0x68, 0x80, 0x00,
            code};
    unsigned sum = 0x80u + code;
    for (uint8_t b : data) {
        f.push_back(b);
        sum += b;
    }
    f.push_back(static_cast<uint8_t>(sum));
    f.push_back(0x16);
    return f;
}

TEST_F(Protocol, RequestFrameExamples)
{
    struct Case {
        const char* name;
        uint8_t command;
        Bytes data;
        Bytes wire;
    } cases[] = {
        {"make valid", BTL_CMD_MAKE_VALID, {}, {0x68, 0, 0, 0x68, 0, 0, 3, 3, 0x16}},
        {"read 16 at 0x1000",
         BTL_CMD_READ,
         {0x00, 0x10, 0x00, 0x00, 0x10},
         {0x68, 5, 5, 0x68, 0, 0, 8, 0x00, 0x10, 0x00, 0x00, 0x10, 0x28, 0x16}},
        {"empty password", BTL_CMD_CONNECT, {}, {0x68, 0, 0, 0x68, 0, 0, 0, 0, 0x16}},
        {"checksum wraps",
         BTL_CMD_PROGRAM,
         {0xFF, 0xFF, 0x04},
         {0x68, 3, 3, 0x68, 0, 0, 2, 0xFF, 0xFF, 0x04, 0x04, 0x16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dev.written.clear();
        dev.write_sizes.clear();
        EXPECT_EQ(0, BTL_SendFrame(c.command, c.data.data(), static_cast<int>(c.data.size())));
        EXPECT_EQ(c.wire, dev.written);
        EXPECT_EQ(1u, dev.write_sizes.size()) << "one write per frame";
    }
}

TEST_F(Protocol, FieldHelpersAreLittleEndian)
{
    uint8_t buf[16] = {};
    uint8_t* w = buf;
    BTL_PutU32(&w, 0x12345678);
    BTL_PutU8(&w, 0xAB);
    EXPECT_EQ(5, w - buf);
    EXPECT_EQ(Bytes({0x78, 0x56, 0x34, 0x12, 0xAB}), Bytes(buf, buf + 5));
    const uint8_t* r = buf;
    EXPECT_EQ(0x5678, BTL_GetU16(&r));
    r = buf;
    EXPECT_EQ(0x12345678u, BTL_GetU32(&r));
    EXPECT_EQ(0xAB, BTL_GetU8(&r));
    uint8_t two[2];
    r = buf;
    BTL_GetBytes(&r, two, 2);
    EXPECT_EQ(2, r - buf);
    EXPECT_EQ(0x78, two[0]);
}

TEST_F(Protocol, ReceiveChecksEachFieldAndConsumesBadFrames)
{
    // The frame after its start byte, as the exchange reads it.
    const Bytes blank{0x68, 0, 0, 0x68, 0x80, 0, 4, 0x84, 0x16};
    struct Case {
        const char* name;
        Bytes wire;
        int result;
        size_t left;   // bytes still in the driver afterwards
    } cases[] = {
        {"blank reply", blank, 0, 0},
        {"bytes 3 and 5 free", {0x68, 0, 0, 0x00, 0x80, 0x77, 4, 0x84, 0x16}, 0, 0},
        {"length bytes differ", {0x68, 1, 0, 0x68, 0x80, 0, 4, 9, 0x8D, 0x16}, 1, 0},
        {"no reply marker", {0x68, 0, 0, 0x68, 0x00, 0, 4, 0x04, 0x16}, 1, 0},
        {"bad checksum", {0x68, 0, 0, 0x68, 0x80, 0, 4, 0x85, 0x16}, 1, 0},
        {"bad end", {0x68, 0, 0, 0x68, 0x80, 0, 4, 0x84, 0x17}, 1, 0},
        {"short header", {0x68, 0, 0}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dev.input.clear();
        Feed(Bytes(c.wire.begin() + 1, c.wire.end()));
        uint8_t buf[BTL_REPLY_BUFFER];
        int len = -1;
        EXPECT_EQ(c.result, BTL_ReceiveFrameRest(buf, 100, &len));
        EXPECT_EQ(c.left, dev.input.size());
    }
}

TEST_F(Protocol, AReceiveSkipsWhatComesBeforeAFrameStart)
{
    // Noise and a torn frame's tail before the answer: the receive hunts for
    // the start byte within its time instead of giving up on the first byte.
    uint8_t buf[BTL_REPLY_BUFFER] = {};
    Bytes wire{1, 2, 3, 0x16, 7};
    const Bytes right = Reply(8, {0, 0x20, 0, 0, 1, 0, 0x42});
    wire.insert(wire.end(), right.begin(), right.end());
    dev.answers = {wire};
    const uint8_t req[5] = {0, 0x20, 0, 0, 1};
    ASSERT_EQ(0, BTL_Exchange(BTL_CMD_READ, req, 5, BTL_RuleRead(1), buf));
    EXPECT_EQ(0x42, buf[BTL_READ_DATA_OFFSET]);
    EXPECT_EQ(1u, dev.write_sizes.size()) << "one send: the answer came within the first receive";
    EXPECT_TRUE(BTL_OutOfStep()) << "what came before it answered nothing: the line is in doubt";
}

TEST_F(Protocol, ReceiveRestPlacesDataAtOffsetSix)
{
    Bytes f = Reply(2, {0, 0x10, 0x20, 0, 0, 0x5A});
    f.erase(f.begin());
    Feed(f);
    uint8_t buf[BTL_REPLY_BUFFER] = {};
    int len = 0;
    ASSERT_EQ(0, BTL_ReceiveFrameRest(buf, 100, &len));
    EXPECT_EQ(6, len);
    const uint8_t* c = buf + 6 + 1;
    EXPECT_EQ(0x2010u, BTL_GetU32(&c));
    EXPECT_EQ(0x5A, BTL_GetU8(&c));
}

TEST_F(Protocol, TheAcknowledgeWaitSkipsUpToTwoFrames)
{
    dev.answers = {{BTL_ACK}};
    EXPECT_EQ(0, SendWithAck(BTL_CMD_MAKE_VALID, nullptr, 0));
    EXPECT_FALSE(BTL_OutOfStep());
    // A frame, then the acknowledge: the frame is read and skipped, and it
    // puts the line in doubt.
    Bytes wire = Reply(5, {1, 2, 3});
    wire.push_back(BTL_ACK);
    dev.answers = {wire};
    dev.write_sizes.clear();
    EXPECT_EQ(0, SendWithAck(BTL_CMD_MAKE_VALID, nullptr, 0));
    EXPECT_EQ(1u, dev.write_sizes.size());
    EXPECT_TRUE(BTL_OutOfStep());
    BTL_ResetLine();
    // Two frames: that send is done without an acknowledge; the request goes
    // out again.
    wire = Reply(5, {});
    const Bytes second = Reply(5, {});
    wire.insert(wire.end(), second.begin(), second.end());
    wire.push_back(BTL_ACK);
    dev.input.clear();
    dev.write_sizes.clear();
    dev.answers = {wire, {BTL_ACK}};
    EXPECT_EQ(0, SendWithAck(BTL_CMD_MAKE_VALID, nullptr, 0));
    EXPECT_EQ(2u, dev.write_sizes.size());
    uint32_t first = 0, last = 0;
    ASSERT_TRUE(BTL_TakeDoubt(&first, &last)) << "sent twice: in doubt";
    EXPECT_EQ(BTL_LastExchange(), last);
    // The acknowledge's second on top of the line time of its one byte.
    BTL_ResetLine();
    dev.input.clear();
    dev.answers = {{}, {}, {}};
    EXPECT_NE(0, SendWithAck(BTL_CMD_MAKE_VALID, nullptr, 0));
    EXPECT_GE(dev.read_timeouts.back(), BTL_ACK_TIMEOUT - 5);
    // The wait and the read each add the line time still to come.
    EXPECT_LE(dev.read_timeouts.back(), BTL_ACK_TIMEOUT + 2 * (COM_LineTime(1) + COM_LineTime(3 * 9)) + 2);
}

TEST_F(Protocol, SendWithAckTriesThreeTimes)
{
    EXPECT_NE(0, SendWithAck(BTL_CMD_START_APP, nullptr, 0));
    EXPECT_EQ(3u, dev.write_sizes.size());
    BTL_ResetLine();
    dev.write_sizes.clear();
    dev.answers = {{0x00}, {}, {}};   // a stray byte: not a frame, not an ack
    EXPECT_NE(0, SendWithAck(BTL_CMD_MAKE_VALID, nullptr, 0));
    BTL_ResetLine();
    dev.input.clear();
    dev.write_sizes.clear();
    dev.answers = {{BTL_ACK}};
    EXPECT_EQ(0, SendWithAck(BTL_CMD_MAKE_VALID, nullptr, 0));
    EXPECT_EQ(1u, dev.write_sizes.size());
    EXPECT_EQ(0u, BTL_LineRecord().resends);
}

TEST_F(Protocol, TransactReceivesTwicePerSend)
{
    uint8_t buf[BTL_REPLY_BUFFER];
    EXPECT_NE(0, Transact(BTL_CMD_CONNECT, nullptr, 0, buf, 61));
    EXPECT_EQ(2u, dev.write_sizes.size());
    // A spoilt frame, then the right one: the second receive of the first
    // send takes it.
    dev.write_sizes.clear();
    Bytes wire = Reply(8, {9, 9});
    wire[7] ^= 1;
    const Bytes identity = Reply(0, {0, 112, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    wire.insert(wire.end(), identity.begin(), identity.end());
    dev.answers = {wire};
    int len = 0;
    EXPECT_EQ(0, Transact(BTL_CMD_CONNECT, nullptr, 0, buf, 61, &len));
    EXPECT_EQ(1u, dev.write_sizes.size());
    EXPECT_EQ(15, len);
    // The last read (the frame's two closing bytes) waited 61 ms on top of
    // their line time, and at most the line time of the three requests
    // written so far more (the fake takes them at once; the wire would not).
    EXPECT_GE(dev.read_timeouts.back(), 61u + COM_LineTime(2));
    EXPECT_LE(dev.read_timeouts.back(), 61u + COM_LineTime(2) + COM_LineTime(3 * 9));
}

TEST_F(Protocol, SendWithAckOrFrame)
{
    uint8_t buf[BTL_REPLY_BUFFER] = {};
    const uint8_t block[8] = {0, 0x10, 0, 0, 1, 2, 3, 4};   // 4 bytes at 0x1000
    dev.answers = {{BTL_ACK}};
    EXPECT_EQ(0, SendWithAckOrFrame(BTL_CMD_PROGRAM, block, 8, buf, 1000));
    // An error frame in place of the acknowledge that names an address of
    // this block is the refusal: the block goes out once, the frame (bytes
    // 1..) stays in the buffer.
    dev.write_sizes.clear();
    const Bytes refused = Reply(2, {0, 0x02, 0x10, 0, 0, 0x77});
    dev.answers = {refused};
    EXPECT_EQ(BTL_REFUSED, SendWithAckOrFrame(BTL_CMD_PROGRAM, block, 8, buf, 1000));
    EXPECT_EQ(1u, dev.write_sizes.size());
    EXPECT_EQ(Bytes(refused.begin() + 1, refused.end() - 2), Bytes(buf, buf + refused.size() - 3));
    BTL_ResetLine();
    dev.input.clear();
    // One that names another address answers some other request: skipped,
    // the block sent three times, the buffer as it was.
    std::memset(buf, 0, sizeof buf);
    dev.write_sizes.clear();
    const Bytes elsewhere = Reply(2, {0, 0x00, 0x20, 0, 0, 0x77});
    dev.answers = {elsewhere, elsewhere, elsewhere};
    EXPECT_EQ(1, SendWithAckOrFrame(BTL_CMD_PROGRAM, block, 8, buf, 1000));
    EXPECT_EQ(3u, dev.write_sizes.size());
    EXPECT_EQ(Bytes(16, 0), Bytes(buf, buf + 16));
    BTL_ResetLine();
    dev.input.clear();
    // Noise and a torn frame before the refusal: the wait skips them and
    // takes the refusal that follows, after one send.
    dev.write_sizes.clear();
    Bytes wire{0x55, 0x00};
    const Bytes torn{0x68, 0, 0, 0x68, 0x80, 0, 2, 0x00, 0x16};   // spoilt: its checksum is wrong
    wire.insert(wire.end(), torn.begin(), torn.end());
    wire.insert(wire.end(), refused.begin(), refused.end());
    dev.answers = {wire};
    std::memset(buf, 0, sizeof buf);
    EXPECT_EQ(BTL_REFUSED, SendWithAckOrFrame(BTL_CMD_PROGRAM, block, 8, buf, 1000));
    EXPECT_EQ(1u, dev.write_sizes.size());
    const uint8_t* c = buf + 6 + 1;
    EXPECT_EQ(0x1002u, BTL_GetU32(&c));
    EXPECT_EQ(0x77, BTL_GetU8(&c));
}

// What the exchanges do to keep requests and answers in step: input that
// waits before a request, the answers of copies still owed, sync reads,
// frames that answer another request, and the exchanges put in doubt.
class Line : public Protocol {
protected:
    static constexpr uint32_t kSyncAt = 0x1000;
    void SetUp() override
    {
        Protocol::SetUp();
        BTL_ResetLine();
        BTL_SetSyncRead(kSyncAt, 0x1000);
    }
    // Requests written, as their command codes.
    std::vector<uint8_t> Commands() const
    {
        std::vector<uint8_t> codes;
        for (size_t at = 0; at + BTL_FRAME_OVERHEAD <= dev.written.size();) {
            codes.push_back(dev.written[at + BTL_COMMAND_OFFSET]);
            at += dev.written[at + 1] + BTL_FRAME_OVERHEAD;
        }
        return codes;
    }
    // The count a read request asked for (the n-th request written).
    uint8_t ReadCount(size_t nth) const
    {
        size_t at = 0;
        for (size_t i = 0; i < nth; ++i) at += dev.written[at + 1] + BTL_FRAME_OVERHEAD;
        return dev.written[at + BTL_DATA_OFFSET + 4];
    }
    static Bytes Memory(uint8_t count, uint8_t fill)
    {
        // Made whole at once: GCC 12 at -O3 warns falsely of an insert here.
        Bytes d(6 + static_cast<size_t>(count), fill);
        std::fill(d.begin(), d.begin() + 6, uint8_t{0});
        return Reply(BTL_CMD_READ, d);
    }
    int Read(uint8_t count, uint8_t* buf)
    {
        const uint8_t req[5] = {0, 0x20, 0, 0, count};
        return Transact(BTL_CMD_READ, req, 5, buf, 200, nullptr, BTL_READ_DATA + count);
    }
};

TEST_F(Line, AHealthyTargetGetsNoRequestBesidesItsOwn)
{
    dev.answers = {{BTL_ACK}, {BTL_ACK}, Memory(120, 0x11)};
    EXPECT_EQ(0, SendWithAck(BTL_CMD_MAKE_VALID, nullptr, 0));
    EXPECT_EQ(0, SendWithAck(BTL_CMD_START_APP, nullptr, 0));
    uint8_t buf[BTL_REPLY_BUFFER];
    EXPECT_EQ(0, Read(120, buf));
    EXPECT_FALSE(BTL_OutOfStep());
    EXPECT_EQ(0, BTL_BringInStep());
    EXPECT_EQ((std::vector<uint8_t>{BTL_CMD_MAKE_VALID, BTL_CMD_START_APP, BTL_CMD_READ}), Commands());
    uint32_t first = 0, last = 0;
    EXPECT_FALSE(BTL_TakeDoubt(&first, &last));
    const BtlLineRecord r = BTL_LineRecord();
    EXPECT_EQ(3u, r.requests);
    EXPECT_EQ(0u, r.resends + r.syncs + r.echo_bytes + r.unexplained_bytes + r.foreign_frames);
}

TEST_F(Line, WaitingInputIsDroppedBeforeEveryRequest)
{
    // A late acknowledge of some earlier request sits in the driver; this
    // request gets no answer: the late byte must not confirm it.
    Feed({BTL_ACK});
    dev.answers = {{}, {}, {}};
    EXPECT_NE(0, SendWithAck(BTL_CMD_MAKE_VALID, nullptr, 0));
    EXPECT_EQ(1u, BTL_LineRecord().unexplained_bytes);
    EXPECT_EQ(2u, BTL_LineRecord().resends);
    BTL_ResetLine();
    BTL_SetSyncRead(kSyncAt, 0x1000);
    dev.input.clear();
    dev.answers.clear();
    // The same for a read: an old memory frame waiting is not the answer.
    const Bytes old_frame = Reply(8, {0, 0, 0, 0, 1, 0, 0xAA});
    Feed(old_frame);
    const Bytes fresh = Reply(8, {0, 0, 0, 0, 1, 0, 0x55});
    dev.answers = {fresh};
    uint8_t buf[BTL_REPLY_BUFFER] = {};
    ASSERT_EQ(0, Read(1, buf));
    EXPECT_EQ(0x55, buf[BTL_READ_DATA_OFFSET]);
    EXPECT_EQ(old_frame.size(), BTL_LineRecord().unexplained_bytes);
}

TEST_F(Line, TheAnswerOfAnOwedCopyIsCountedAndNothingMoreIsAsked)
{
    // The target was busy: the first copy went unanswered in time, then it
    // acknowledged both copies. The second acknowledge must not confirm the
    // next request, which the target does not answer.
    dev.answers = {{}, {BTL_ACK, BTL_ACK}};
    EXPECT_EQ(0, SendWithAck(BTL_CMD_CLEAR, nullptr, 0));
    EXPECT_EQ(1u, BTL_LineRecord().resends);
    EXPECT_TRUE(BTL_OutOfStep());
    dev.answers = {{}, {}, {}};
    EXPECT_NE(0, SendWithAck(BTL_CMD_MAKE_VALID, nullptr, 0));
    EXPECT_EQ(1u, BTL_LineRecord().echo_bytes) << "the echo was dropped before the request";
    EXPECT_EQ(0u, BTL_LineRecord().syncs) << "nothing was owed any more";

    // Two memory frames for one read (a resend both copies of which were
    // answered): the next chunk must not take the first chunk's frame.
    BTL_ResetLine();
    BTL_SetSyncRead(kSyncAt, 0x1000);
    dev.input.clear();
    dev.written.clear();
    const Bytes chunk1 = Reply(8, {0, 0, 0, 0, 1, 0, 0x11});
    const Bytes chunk2 = Reply(8, {1, 0, 0, 0, 1, 0, 0x22});
    Bytes both = chunk1;
    both.insert(both.end(), chunk1.begin(), chunk1.end());
    dev.answers = {{}, both, chunk2};
    uint8_t buf[BTL_REPLY_BUFFER] = {};
    ASSERT_EQ(0, Read(1, buf));
    EXPECT_EQ(0x11, buf[BTL_READ_DATA_OFFSET]);
    ASSERT_EQ(0, Read(1, buf));
    EXPECT_EQ(0x22, buf[BTL_READ_DATA_OFFSET]);
    EXPECT_EQ((std::vector<uint8_t>{BTL_CMD_READ, BTL_CMD_READ, BTL_CMD_READ}), Commands());
}

TEST_F(Line, ACopyStillOwedBringsASyncReadOfALengthItCannotHave)
{
    // A read of 119 went out twice and the first answer was taken: the
    // second may come any time. Before the next request a sync read goes
    // out, and its length is not 119 (the owed frame's), nor one of the
    // short frames other commands answer with.
    dev.answers = {{}, Memory(119, 0x11)};
    uint8_t buf[BTL_REPLY_BUFFER] = {};
    ASSERT_EQ(0, Read(119, buf));
    // The owed frame comes during the sync read, which skips it; then the
    // sync read's own answer, then the block's acknowledge.
    Bytes late = Memory(119, 0x11);
    const Bytes sync = Memory(118, 0xEE);
    late.insert(late.end(), sync.begin(), sync.end());
    dev.answers = {late, {BTL_ACK}};
    const uint8_t block[8] = {0, 0x10, 0, 0, 1, 2, 3, 4};
    EXPECT_EQ(0, SendWithAckOrFrame(BTL_CMD_PROGRAM, block, 8, buf, 1000));
    EXPECT_EQ((std::vector<uint8_t>{BTL_CMD_READ, BTL_CMD_READ, BTL_CMD_READ, BTL_CMD_PROGRAM}), Commands());
    EXPECT_EQ(118, ReadCount(2));
    EXPECT_EQ(1u, BTL_LineRecord().syncs);
    EXPECT_FALSE(BTL_OutOfStep()) << "the sync read's answer proves every earlier one has come";
    // The owed frame explained itself, but the read went out twice: that
    // exchange alone is in doubt until its bytes are read again.
    uint32_t first = 0, last = 0;
    ASSERT_TRUE(BTL_TakeDoubt(&first, &last));
    EXPECT_EQ(1u, first);
    EXPECT_EQ(1u, last);
}

TEST_F(Line, AnswersNoRequestAccountsForPutTheExchangesSinceTheLastStepInDoubt)
{
    // Three acknowledged requests, then two acknowledges before the fourth:
    // one of the three may have taken another's answer.
    dev.answers = {{BTL_ACK}, {BTL_ACK}, {BTL_ACK, BTL_ACK, BTL_ACK}};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(0, SendWithAck(BTL_CMD_MAKE_VALID, nullptr, 0));
    EXPECT_EQ(3u, BTL_LastExchange());
    // The fourth request first brings the line in step: a sync read.
    dev.answers = {Memory(119, 0), {BTL_ACK}};
    ASSERT_EQ(0, SendWithAck(BTL_CMD_MAKE_VALID, nullptr, 0));
    uint32_t first = 0, last = 0;
    ASSERT_TRUE(BTL_TakeDoubt(&first, &last));
    EXPECT_EQ(1u, first);
    EXPECT_EQ(3u, last);
    EXPECT_FALSE(BTL_TakeDoubt(&first, &last)) << "taken once";
    EXPECT_EQ(1u, BTL_LineRecord().syncs);
    EXPECT_EQ(2u, BTL_LineRecord().unexplained_bytes);

    // After the line was brought in step, input that comes later leaves the
    // exchanges before that point alone.
    EXPECT_EQ(0, BTL_BringInStep());
    const uint32_t next = BTL_LastExchange() + 1;
    Feed({BTL_ACK});
    dev.answers = {{BTL_ACK}};
    ASSERT_EQ(0, SendWithAck(BTL_CMD_MAKE_VALID, nullptr, 0));
    EXPECT_FALSE(BTL_TakeDoubt(&first, &last)) << "no exchange since the step could have taken it";
    EXPECT_EQ(next, BTL_LastExchange());
}

TEST_F(Line, ALineThatCannotBeBroughtInStepFailsTheNextExchange)
{
    dev.answers = {{}, {BTL_ACK}};
    ASSERT_EQ(0, SendWithAck(BTL_CMD_CLEAR, nullptr, 0));   // one copy owed
    dev.written.clear();
    dev.answers.clear();   // the sync reads go unanswered
    EXPECT_NE(0, SendWithAck(BTL_CMD_MAKE_VALID, nullptr, 0));
    for (uint8_t c : Commands()) EXPECT_EQ(BTL_CMD_READ, c) << "only sync reads went out";
    EXPECT_EQ(1, BTL_BringInStep());
    // Without a place to read, there is no sync read at all.
    BTL_SetSyncRead(0, 0);
    dev.written.clear();
    EXPECT_NE(0, SendWithAck(BTL_CMD_MAKE_VALID, nullptr, 0));
    EXPECT_TRUE(dev.written.empty());
}

TEST_F(Line, AChatteringLineEndsTheWatchForOwedAnswersInTime)
{
    dev.answers = {{}, {BTL_ACK}};
    ASSERT_EQ(0, SendWithAck(BTL_CMD_CLEAR, nullptr, 0));
    // From now on a byte waits at every read: the line never falls quiet.
    dev.chatter = 0x00;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(0, SendWithAck(BTL_CMD_MAKE_VALID, nullptr, 0));
    const auto took = std::chrono::steady_clock::now() - start;
    // The watch, then two sync reads of two sends of two receives, each
    // receive bounded by its time-out and the line time of the frame,
    // however many bytes the line carries meanwhile.
    const auto receive = std::chrono::milliseconds(BTL_READ_TIMEOUT + 2 * COM_LineTime(BTL_MAX_FRAME) + 5);
    // Generous for a loaded machine: what is checked is that the bytes do
    // not stretch the waits (a byte count would take minutes here).
    EXPECT_LT(took, std::chrono::milliseconds(BTL_ECHO_WAIT_LIMIT + 5000) + 8 * receive);
    EXPECT_GT(BTL_LineRecord().unexplained_bytes, 0u);
}

TEST_F(Line, AStopEndsTheWaitsAtOnce)
{
    dev.answers = {{}, {BTL_ACK}};
    ASSERT_EQ(0, SendWithAck(BTL_CMD_CLEAR, nullptr, 0));
    dev.chatter = 0x00;
    dev.written.clear();
    COM_SetAbortCheck([] { return true; });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(0, SendWithAck(BTL_CMD_MAKE_VALID, nullptr, 0));
    COM_SetAbortCheck(nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_TRUE(dev.written.empty()) << "nothing more goes out once the link is to stop";
}

TEST_F(Line, APollOfASilentLineOwesNothingAndWaitsForNothing)
{
    uint8_t buf[BTL_REPLY_BUFFER];
    EXPECT_NE(0, Transact(BTL_CMD_CONNECT, nullptr, 0, buf, 61));
    EXPECT_FALSE(BTL_OutOfStep());
    dev.calls.clear();
    EXPECT_NE(0, Transact(BTL_CMD_CONNECT, nullptr, 0, buf, 61));
    // Straight to the request: no read before the first write.
    ASSERT_GE(dev.calls.size(), 2u);
    EXPECT_EQ("discard", dev.calls[0]);
    EXPECT_EQ("write", dev.calls[1]);
}

TEST_F(Line, FramesThatDoNotFitTheRequestAreNotBelieved)
{
    uint8_t buf[BTL_REPLY_BUFFER] = {};
    // A memory frame of 2 bytes for a read of 1, then the right one.
    Bytes wire = Reply(8, {0, 0x20, 0, 0, 2, 0, 0xEE, 0xEE});
    const Bytes right = Reply(8, {0, 0x20, 0, 0, 1, 0, 0x42});
    wire.insert(wire.end(), right.begin(), right.end());
    dev.answers = {wire};
    ASSERT_EQ(0, Read(1, buf));
    EXPECT_EQ(0x42, buf[BTL_READ_DATA_OFFSET]);
    EXPECT_EQ(1u, BTL_LineRecord().foreign_frames);

    // An error frame naming an address outside the block answers another
    // block: this one is sent again, and its acknowledge is taken.
    BTL_ResetLine();
    dev.input.clear();
    dev.write_sizes.clear();
    const uint8_t block[8] = {0, 0x10, 0, 0, 1, 2, 3, 4};
    // As above: a frame and a stray byte use up the ack wait's two rounds,
    // then comes an error frame's rest.
    Bytes other = Reply(2, {0, 0, 0, 0, 0, 0});
    other.push_back(0x55);
    const Bytes spoilt{0, 0, 0x68, 0x80, 0, 2, 0, 0x16};
    other.insert(other.end(), spoilt.begin(), spoilt.end());
    const Bytes elsewhere = Reply(2, {0, 0x00, 0x20, 0, 0, 0x77});
    other.insert(other.end(), elsewhere.begin() + 1, elsewhere.end());
    dev.answers = {other, {BTL_ACK}};
    EXPECT_EQ(0, SendWithAckOrFrame(BTL_CMD_PROGRAM, block, 8, buf, 1000));
    EXPECT_EQ(2u, dev.write_sizes.size());
    const BtlLineRecord n = BTL_LineRecord();
    EXPECT_EQ(1u, n.foreign_frames);
    EXPECT_EQ(1u, n.resends);
}

TEST_F(Line, TheRetryRuleIsData)
{
    // One send and three receives: a probe that asks once and waits longer.
    const BtlRule once{BTL_ANSWER_FRAME, 1, 3, 61, BTL_CMD_CONNECT, -1, 1, BTL_FIT_IDENTITY, true};
    Bytes wire = {1, 2, 3, 4, 5, 6, 7};   // no frame: the first receive fails
    const Bytes id = Reply(0, {0, 112, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    wire.insert(wire.end(), id.begin(), id.end());
    dev.answers = {wire};
    uint8_t buf[BTL_REPLY_BUFFER];
    int L = 0;
    EXPECT_EQ(0, BTL_Exchange(BTL_CMD_CONNECT, nullptr, 0, once, buf, &L));
    EXPECT_EQ(15, L);
    EXPECT_EQ(1u, dev.write_sizes.size());
}

TEST(Crc16, KnownValues)
{
    uint16_t crc = 0xFFFF;
    BTL_Crc16Update(&crc, reinterpret_cast<const uint8_t*>("abc"), 3);
    EXPECT_EQ(0xD278, crc);
    BTL_Crc16Update(&crc, nullptr, 0);
    EXPECT_EQ(0xD278, crc);
    // One running CRC over pieces equals the CRC over the whole.
    uint16_t a = 0xFFFF, b = 0xFFFF;
    const uint8_t bytes[] = {'a', 'b', 'c'};
    BTL_Crc16Update(&a, bytes, 1);
    BTL_Crc16Update(&a, bytes + 1, 2);
    BTL_Crc16Update(&b, bytes, 3);
    EXPECT_EQ(b, a);
    // A single zero from 0: the table's first step leaves the byte itself.
    uint16_t z = 0;
    const uint8_t one = 1;
    BTL_Crc16Update(&z, &one, 1);
    EXPECT_EQ(1, z);
    uint16_t t = 0x0100;   // high byte 1 goes through T[1]
    const uint8_t zero = 0;
    BTL_Crc16Update(&t, &zero, 1);
    EXPECT_EQ(0x1021, t);
}

TEST(ConnectTimeout, ByBaud)
{
    EXPECT_EQ(61u, BTL_ConnectTimeout(57600));
    EXPECT_EQ(166u, BTL_ConnectTimeout(9600));
    EXPECT_EQ(1048u, BTL_ConnectTimeout(1200));
    EXPECT_EQ(1048u, BTL_ConnectTimeout(0));
}

Bytes Identity(const std::string& cpu, const std::string& app, bool range2, uint8_t pw = 0)
{
    Bytes d{pw, 112, 0, 0, 0, static_cast<uint8_t>(cpu.size())};
    d.insert(d.end(), cpu.begin(), cpu.end());
    d.push_back(static_cast<uint8_t>(app.size()));
    d.insert(d.end(), app.begin(), app.end());
    const uint32_t v[] = {0x1000, 0x800, 0x8000, 0x400};
    for (int i = 0; i < (range2 ? 4 : 2); ++i)
        for (int k = 0; k < 4; ++k) d.push_back(static_cast<uint8_t>(v[i] >> (8 * k)));
    return Reply(0, d);
}

TEST(Identity, ParsesBothShapesAndCutsLongNames)
{
    BtlIdentity id{};
    Bytes f = Identity("RX62N", "KALUNA", false);
    ASSERT_EQ(0, BTL_ParseIdentity(f.data(), f[1], &id));
    EXPECT_EQ(112u, id.version);
    EXPECT_STREQ("RX62N", id.cpu_name);
    EXPECT_STREQ("KALUNA", id.app_name);
    EXPECT_EQ(0x1000u, id.range_start[0]);
    EXPECT_EQ(0x800u, id.range_length[0]);
    EXPECT_FALSE(id.has_range2);

    f = Identity("C", "A", true);
    ASSERT_EQ(0, BTL_ParseIdentity(f.data(), f[1], &id));
    EXPECT_TRUE(id.has_range2);
    EXPECT_EQ(0x8000u, id.range_start[1]);
    EXPECT_EQ(0x400u, id.range_length[1]);

    // 4 bytes more than the fixed part: not a second range.
    f = Identity("C", "A", false);
    Bytes d(f.begin() + 7, f.end() - 2);
    d.insert(d.end(), {1, 2, 3, 4});
    f = Reply(0, d);
    ASSERT_EQ(0, BTL_ParseIdentity(f.data(), f[1], &id));
    EXPECT_FALSE(id.has_range2);

    const std::string long_cpu(120, 'c'), long_app(100, 'a');
    f = Identity(long_cpu, long_app, false);
    ASSERT_EQ(0, BTL_ParseIdentity(f.data(), f[1], &id));
    EXPECT_EQ(std::string(99, 'c'), id.cpu_name);
    EXPECT_EQ(std::string(99, 'a'), id.app_name);
    EXPECT_EQ(120, id.cpu_name_length);
    EXPECT_EQ(0x1000u, id.range_start[0]) << "fields behind a long name stay in place";

    f = Identity("RX", "APP", true, 3);
    EXPECT_EQ(1, BTL_ParseIdentity(f.data(), f[1], &id));
    EXPECT_EQ(3, id.password_result);
    EXPECT_EQ(0u, id.version);
}

TEST(Identity, FrameShorterThanItsNamesIsRejected)
{
    // Name lengths that point past the data must not be followed.
    Bytes d{0, 112, 0, 0, 0, 200, 'x'};
    Bytes f = Reply(0, d);
    f.resize(BTL_REPLY_BUFFER, 0xEE);
    BtlIdentity id{};
    EXPECT_EQ(-1, BTL_ParseIdentity(f.data(), 7, &id));
    d = {0, 112, 0, 0, 0, 1, 'x', 1, 'y', 0, 0};   // ranges cut short
    f = Reply(0, d);
    EXPECT_EQ(-1, BTL_ParseIdentity(f.data(), static_cast<int>(d.size()), &id));
}

}   // namespace
