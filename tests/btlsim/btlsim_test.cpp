// The simulator answers raw request frames the way the protocol fixes: the
// acknowledge, the reply frames byte for byte, the CRC sequence, the faults.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "btlsim.h"
#include "link/btl.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

Bytes Request(uint8_t code, const Bytes& data)
{
    Bytes f{0x68, static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size()), 0x68, 0, 0, code};
    unsigned sum = code;
    for (uint8_t b : data) {
        f.push_back(b);
        sum += b;
    }
    f.push_back(static_cast<uint8_t>(sum));
    f.push_back(0x16);
    return f;
}

Bytes U32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

class Sim : public ::testing::Test {
protected:
    void SetUp() override { Begin(BtlSimConfig{}); }
    void Begin(const BtlSimConfig& c)
    {
        if (fd >= 0) close(fd);
        sim = std::make_unique<BtlSim>(c);
        ASSERT_EQ(0, sim->Start());
        fd = open(sim->SlavePath().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        termios t{};
        tcgetattr(fd, &t);
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
    void TearDown() override
    {
        if (fd >= 0) close(fd);
        sim.reset();
    }
    void Send(const Bytes& b) { ASSERT_EQ(static_cast<ssize_t>(b.size()), write(fd, b.data(), b.size())); }
    // Collects what arrives until `quiet_ms` pass without a byte.
    Bytes Collect(int quiet_ms = 150)
    {
        Bytes out;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, quiet_ms) <= 0) return out;
            uint8_t buf[512];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) return out;
            out.insert(out.end(), buf, buf + n);
        }
    }
    // Collects what arrives for `ms`, however busy the line is.
    Bytes CollectFor(int ms)
    {
        Bytes out;
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) return out;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            uint8_t buf[512];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) return out;
            out.insert(out.end(), buf, buf + n);
        }
    }
    std::unique_ptr<BtlSim> sim;
    int fd = -1;
};

// A program request for `count` bytes 0x10, 0x11, ... at `address`.
Bytes Block(uint32_t address, int count = 8)
{
    Bytes data = U32(address);
    for (int i = 0; i < count; ++i) data.push_back(uint8_t(0x10 + i));
    return Request(2, data);
}

bool Holds(const Bytes& haystack, const Bytes& needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

TEST_F(Sim, AnswersEachCommandInItsShape)
{
    const Bytes ack{0x90};
    const Bytes blank{0x68, 0, 0, 0x68, 0x80, 0, 4, 0x84, 0x16};
    struct Case {
        const char* name;
        Bytes request;
        Bytes reply;
    } cases[] = {
        {"check blank", Request(4, {}), {0x90, 0x68, 0, 0, 0x68, 0x80, 0, 4, 0x84, 0x16}},
        {"clear", Request(1, {}), {0x90, 0x68, 0, 0, 0x68, 0x80, 0, 4, 0x84, 0x16}},
        {"make valid", {0x68, 0, 0, 0x68, 0, 0, 3, 3, 0x16}, ack},
        {"start application", Request(7, {}), ack},
        {"unknown command", Request(6, {}), {}},
        {"bad checksum", {0x68, 0, 0, 0x68, 0, 0, 3, 4, 0x16}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Send(c.request);
        EXPECT_EQ(c.reply, Collect());
    }
    EXPECT_TRUE(sim->Stats().valid);
    EXPECT_TRUE(sim->Stats().started);
    EXPECT_EQ(1, sim->Stats().bad_requests);
}

TEST_F(Sim, CountsTheBytesOfARequestThatStoppedHalfway)
{
    const Bytes request = Request(7, U32(0x12345678));
    Send(Bytes(request.begin(), request.begin() + 5));
    EXPECT_EQ(Bytes{}, Collect());
    EXPECT_EQ(5, sim->Stats().pending);
    Send(Bytes(request.begin() + 5, request.end()));
    EXPECT_EQ(Bytes{0x90}, Collect());
    EXPECT_EQ(0, sim->Stats().pending);
    EXPECT_EQ(0, sim->Stats().bad_requests);
}

TEST_F(Sim, IdentityAndPassword)
{
    BtlSimConfig c;
    c.password = "pw";
    c.cpu = "CPU1";
    c.app = "APP22";
    c.range_start[0] = 0x2000;
    c.range_length[0] = 0x100;
    Begin(c);
    Send(Request(0, {'p', 'w'}));
    Bytes data{0, 112, 0, 0, 0, 4, 'C', 'P', 'U', '1', 5, 'A', 'P', 'P', '2', '2', 0, 0x20, 0, 0, 0, 1, 0, 0};
    unsigned sum = 0x80;
    for (uint8_t b : data) sum += b;
    Bytes expect{0x68, uint8_t(data.size()), uint8_t(data.size()), 0x68, 0x80, 0, 0};
    expect.insert(expect.end(), data.begin(), data.end());
    expect.push_back(uint8_t(sum));
    expect.push_back(0x16);
    EXPECT_EQ(expect, Collect());
    Send(Request(0, {'x'}));
    Bytes refused = Collect();
    ASSERT_GE(refused.size(), 8u);
    EXPECT_NE(0, refused[7]);
    // With range 2 the frame is 8 bytes longer.
    c.range_start[1] = 0x8000;
    c.range_length[1] = 0x40;
    Begin(c);
    Send(Request(0, {'p', 'w'}));
    Bytes two = Collect();
    ASSERT_GE(two.size(), 2u);
    EXPECT_EQ(data.size() + 8, two[1]);
}

TEST_F(Sim, ProgramReadAndCrcSequence)
{
    Bytes block = U32(0x1000);
    for (int i = 0; i < 8; ++i) block.push_back(uint8_t(0x10 + i));
    Send(Request(2, block));
    EXPECT_EQ(Bytes{0x90}, Collect());
    // Programming a cell again with bits set that are clear: write error
    // frame [0][address][value found].
    Bytes again = U32(0x1000);
    for (int i = 0; i < 4; ++i) again.push_back(0xFF);
    Send(Request(2, again));
    Bytes err = Collect();
    Bytes err_data{0};
    for (uint8_t b : U32(0x1000)) err_data.push_back(b);
    err_data.push_back(0x10);
    ASSERT_EQ(15u, err.size());
    EXPECT_EQ(Bytes(err.begin() + 7, err.begin() + 13), err_data);
    // A block reaching outside the ranges is refused and changes nothing.
    Bytes outside = U32(0x1FFC);
    for (int i = 0; i < 8; ++i) outside.push_back(0);
    Send(Request(2, outside));
    EXPECT_EQ(15u, Collect().size());
    EXPECT_EQ(0xFF, sim->Peek(0x1FFC));

    // Read 16 at 0x1000: data bytes 0..5 first, memory from frame byte 13.
    Send(Request(8, {0x00, 0x10, 0x00, 0x00, 0x10}));
    Bytes rd = Collect();
    ASSERT_EQ(9u + 6 + 16, rd.size());
    EXPECT_EQ(8, rd[6]);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(0x10 + i, rd[13 + i]);
    for (int i = 8; i < 16; ++i) EXPECT_EQ(0xFF, rd[13 + i]);

    // Get CRC: begin without data, then the range; the CRC of the last frame
    // is the running CRC from 0xFFFF.
    Send(Request(5, {}));
    EXPECT_EQ(0x90, Collect()[0]);
    Bytes range = U32(0x1000);
    for (uint8_t b : U32(0x1000)) range.push_back(b);
    Send(Request(5, range));
    Bytes crc = Collect();
    ASSERT_EQ(1u + 9 + 3, crc.size());
    EXPECT_EQ(5, crc[7]);
    uint16_t expect = 0xFFFF;
    Bytes mem = sim->Dump();
    BTL_Crc16Update(&expect, mem.data(), mem.size());
    EXPECT_EQ(expect, crc[9] | (crc[10] << 8));
    EXPECT_EQ(expect, sim->RangesCrc());
    EXPECT_EQ(2u, sim->Stats().crc_requests.size());

    // A wrong CRC on command, once: the memory's CRC differs from what the
    // target reports, and the next sequence is right again.
    BtlSimFaults f;
    f.wrong_crc = 1;
    sim->SetFaults(f);
    for (bool wrong : {true, false}) {
        Send(Request(5, {}));
        Collect();
        Send(Request(5, range));
        Bytes again = Collect();
        ASSERT_EQ(1u + 9 + 3, again.size());
        EXPECT_EQ(wrong, (again[9] | (again[10] << 8)) != expect);
    }
}

TEST_F(Sim, ClearErasesAndNotBlankFault)
{
    const uint8_t zeros[4] = {};
    sim->Load(0x1800, zeros, 4);
    Send(Request(4, {}));
    Bytes r = Collect();
    Bytes d = U32(0x1800);
    for (uint8_t b : U32(0)) d.push_back(b);
    ASSERT_EQ(1u + 9 + 8, r.size());
    EXPECT_EQ(d, Bytes(r.begin() + 8, r.begin() + 16));
    Send(Request(1, {}));
    EXPECT_EQ(10u, Collect().size());
    EXPECT_EQ(0xFF, sim->Peek(0x1800));
    BtlSimFaults f;
    f.force_not_blank = true;
    sim->SetFaults(f);
    Send(Request(1, {}));
    EXPECT_EQ(1u + 9 + 8, Collect().size());
}

TEST_F(Sim, FaultsShapeTheReplies)
{
    BtlSimFaults f;
    f.frame_instead_of_ack = 1;
    sim->SetFaults(f);
    Send(Request(3, {}));
    Bytes r = Collect();
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(0x68, r[0]) << "a frame where the acknowledge belongs";
    Send(Request(3, {}));
    EXPECT_EQ(Bytes{0x90}, Collect());

    f = BtlSimFaults{};
    f.bad_checksum = 1;
    sim->SetFaults(f);
    Send(Request(4, {}));
    r = Collect();
    ASSERT_EQ(10u, r.size());
    EXPECT_NE(0x84, r[8]);

    f = BtlSimFaults{};
    f.cut_reply = 1;
    sim->SetFaults(f);
    Send(Request(4, {}));
    EXPECT_EQ(9u, Collect().size()) << "acknowledge whole, frame one byte short";

    f = BtlSimFaults{};
    f.drop_reply = 1;
    sim->SetFaults(f);
    Send(Request(7, {}));
    EXPECT_TRUE(Collect().empty());

    f = BtlSimFaults{};
    f.disconnect_after_blocks = 1;
    sim->SetFaults(f);
    Bytes block = U32(0x1100);
    for (int i = 0; i < 4; ++i) block.push_back(0);
    Send(Request(2, block));
    EXPECT_EQ(Bytes{0x90}, Collect());
    Send(Request(7, {}));
    EXPECT_TRUE(Collect().empty()) << "silent after the block";

    f = BtlSimFaults{};
    f.refuse_password = 1;
    sim->SetFaults(f);
    Send(Request(0, {}));
    r = Collect();
    ASSERT_GE(r.size(), 8u);
    EXPECT_NE(0, r[7]);
    Send(Request(0, {}));
    r = Collect();
    ASSERT_GE(r.size(), 8u);
    EXPECT_EQ(0, r[7]);
}

TEST_F(Sim, DumpCoversBothRangesAndTheGap)
{
    BtlSimConfig c;
    c.range_start[0] = 0x100;
    c.range_length[0] = 4;
    c.range_start[1] = 0x108;
    c.range_length[1] = 2;
    Begin(c);
    const uint8_t a[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    sim->Load(0x100, a, 10);
    const Bytes expect{1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF, 9, 10};
    EXPECT_EQ(expect, sim->Dump());
    char path[] = "/tmp/btlsim_dumpXXXXXX";
    int tmp = mkstemp(path);
    ASSERT_GE(tmp, 0);
    close(tmp);
    ASSERT_EQ(0, sim->DumpToFile(path));
    std::ifstream in(path, std::ios::binary);
    Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(expect, file);
    std::remove(path);
}

// Pacing: the reply to a read of 120 bytes (135 bytes on the wire) plus
// the request (14) at 9600 baud takes its wire time.
TEST_F(Sim, PacedRepliesTakeTheirWireTime)
{
    BtlSimConfig c;
    c.baud = 9600;
    Begin(c);
    auto t = Clock::now();
    Send(Request(8, {0x00, 0x10, 0x00, 0x00, 120}));
    Bytes r = Collect(400);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count() - 400;
    ASSERT_EQ(135u, r.size());
    EXPECT_GE(ms, (14 + 135) * 11 * 1000 / 9600 - 5);
}

// At a slow rate a frame trickles in byte by byte: the loader sees its first
// bytes long before its last (135 bytes at 1200 baud: 1.24 s).
TEST_F(Sim, PacedRepliesArriveByteByByte)
{
    BtlSimConfig c;
    c.baud = 1200;
    Begin(c);
    Send(Request(8, {0x00, 0x10, 0x00, 0x00, 120}));
    Clock::time_point first{}, last{};
    size_t got = 0;
    while (got < 135) {
        pollfd p{fd, POLLIN, 0};
        ASSERT_GT(poll(&p, 1, 3000), 0) << "stalled after " << got << " bytes";
        uint8_t buf[256];
        ssize_t n = read(fd, buf, sizeof buf);
        ASSERT_GT(n, 0);
        if (got == 0) first = Clock::now();
        got += static_cast<size_t>(n);
        last = Clock::now();
    }
    EXPECT_EQ(135u, got);
    const auto spread = std::chrono::duration_cast<std::chrono::milliseconds>(last - first).count();
    EXPECT_GE(spread, 134 * 11 * 1000 / 1200 - 30);
}

// A busy target: request K of a command is answered late; what came
// meanwhile is answered afterwards, in order.
TEST_F(Sim, AStalledRequestHoldsUpTheOnesBehindIt)
{
    BtlSimFaults f;
    f.stalls = {{8, 1, 600}};
    sim->SetFaults(f);
    Send(Request(8, {0x00, 0x10, 0x00, 0x00, 1}));
    ASSERT_EQ(16u, Collect().size()) << "request 0 is not held up";
    const auto t = Clock::now();
    Send(Request(8, {0x01, 0x10, 0x00, 0x00, 1}));
    Send(Request(8, {0x02, 0x10, 0x00, 0x00, 2}));
    Bytes r = Collect(800);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count() - 800;
    ASSERT_EQ(16u + 17u, r.size());
    EXPECT_EQ(1, r[7]) << "the stalled request's answer comes first";
    EXPECT_EQ(2, r[16 + 7]);
    EXPECT_GE(ms, 550);
    EXPECT_TRUE(sim->Faults().stalls.empty()) << "once";
}

TEST_F(Sim, TraceWritesEveryRequestAndReply)
{
    char path[] = "/tmp/btlsim_traceXXXXXX";
    int tmp = mkstemp(path);
    ASSERT_GE(tmp, 0);
    close(tmp);
    BtlSimConfig c;
    c.trace = path;
    Begin(c);
    Send(Request(3, {}));
    EXPECT_EQ(Bytes{0x90}, Collect());
    sim->Stop();
    std::ifstream in(path);
    std::string a, b, rest;
    std::getline(in, a);
    std::getline(in, b);
    EXPECT_EQ("< 68 00 00 68 00 00 03 03 16", a);
    EXPECT_EQ("> 90", b);
    EXPECT_FALSE(std::getline(in, rest));
    std::remove(path);
}

TEST(SimStart, ALinkThatCannotBeMadeNamesTheSystemsReason)
{
    BtlSim sim{BtlSimConfig{}};
    EXPECT_EQ(sim.Start("/nonexistent-folder/sim"), 1);
    EXPECT_EQ(sim.StartError(), "cannot make the link /nonexistent-folder/sim: No such file or directory");
    EXPECT_EQ(sim.Start(), 0) << "the pty of the failed start was given back";
    EXPECT_EQ(sim.StartError(), "");
}

}   // namespace

namespace {

// An ignored request is neither answered nor carried out; a dropped reply
// loses only the answer, and the work is done. Either way the next copy of
// the block is answered.
TEST_F(Sim, AnIgnoredRequestDoesNothingWhereADroppedReplyDoesTheWork)
{
    struct Case {
        const char* name;
        BtlSimFaults faults;
        bool before;    // a make valid goes first, so the block is request 1 of all
        bool written;   // the block's bytes are in the flash after the unanswered request
    } cases[] = {
        {"program request 0 ignored",
         [] {
             BtlSimFaults f;
             f.ignores = {{2, 0}};
             return f;
         }(),
         true, false},
        {"request 1 of all ignored",
         [] {
             BtlSimFaults f;
             f.ignores = {{-1, 1}};
             return f;
         }(),
         true, false},
        {"reply dropped",
         [] {
             BtlSimFaults f;
             f.drop_reply = 1;
             return f;
         }(),
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Begin(BtlSimConfig{});
        sim->SetFaults(c.faults);
        if (c.before) {
            Send(Request(3, {}));
            EXPECT_EQ(Bytes{0x90}, Collect());
        }
        Send(Block(0x1000));
        EXPECT_EQ(Bytes{}, Collect());
        EXPECT_EQ(c.written ? 0x10 : 0xFF, sim->Peek(0x1000));
        EXPECT_EQ(c.written ? 1 : 0, sim->Stats().blocks);
        EXPECT_EQ(c.written ? 0 : 1, sim->Stats().ignored);
        Send(Block(0x1000));
        EXPECT_EQ(Bytes{0x90}, Collect()) << "the copy is answered";
        EXPECT_EQ(0x17, sim->Peek(0x1007));
        EXPECT_EQ(c.before ? 3 : 2, sim->Stats().requests[2] + sim->Stats().requests[3]);
    }
}

// The counted faults hold still until their request: program request 1
// meets the fault, requests 0 and 2 are answered as usual.
TEST_F(Sim, CountedFaultsBeginWithTheirRequest)
{
    struct Case {
        const char* name;
        void (*set)(BtlSimFaults&);
        size_t reply_size;   // of program request 1
        uint8_t first;       // its first byte
    } cases[] = {
        {"drop", [](BtlSimFaults& f) { f.drop_reply = 1; }, 0, 0},
        {"double", [](BtlSimFaults& f) { f.double_reply = 1; }, 2, 0x90},
        {"frame for ack", [](BtlSimFaults& f) { f.frame_instead_of_ack = 1; }, 15, 0x68},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Begin(BtlSimConfig{});
        BtlSimFaults f;
        c.set(f);
        f.counted_from = {2, 1};
        sim->SetFaults(f);
        Send(Request(3, {}));
        EXPECT_EQ(Bytes{0x90}, Collect()) << "another command's request";
        Send(Block(0x1000));
        EXPECT_EQ(Bytes{0x90}, Collect()) << "program request 0";
        Send(Block(0x1010));
        const Bytes r = Collect();
        EXPECT_EQ(c.reply_size, r.size());
        if (!r.empty()) {
            EXPECT_EQ(c.first, r.front());
            EXPECT_EQ(c.first == 0x90 ? 0x90 : 0x16, r.back());
        }
        Send(Block(0x1020));
        EXPECT_EQ(Bytes{0x90}, Collect()) << "program request 2";
    }
}

// A noisy line still carries every answer whole; its bytes hold the
// acknowledge and the frame start among others, and with a block count the
// noise starts once that many blocks are written.
TEST_F(Sim, NoiseComesBetweenAnswersThatStillArrive)
{
    BtlSimFaults f;
    f.noise_ms = 15;
    f.noise_after_blocks = 1;
    sim->SetFaults(f);
    EXPECT_EQ(Bytes{}, CollectFor(200)) << "no noise before the first block";
    Send(Block(0x1000));
    const Bytes noise = CollectFor(400);
    ASSERT_GE(noise.size(), 5u);
    EXPECT_GE(std::count(noise.begin(), noise.end(), 0x90), 2) << "the answer and acknowledges of noise";
    EXPECT_TRUE(Holds(noise, {0x68})) << "a frame start";
    EXPECT_TRUE(std::any_of(noise.begin(), noise.end(), [](uint8_t b) { return b != 0x90 && b != 0x68; }));
    // A read of 4 bytes: its frame arrives in one piece among the noise.
    Send(Request(8, {0x00, 0x10, 0x00, 0x00, 4}));
    const Bytes r = CollectFor(300);
    const Bytes frame = BTLSIM_Frame(8, {0x00, 0x10, 0x00, 0x00, 4, 0, 0x10, 0x11, 0x12, 0x13});
    EXPECT_TRUE(Holds(r, frame));
    EXPECT_GT(r.size(), frame.size()) << "noise around it";
    EXPECT_EQ(1, sim->Stats().requests[8]);
}

// Lone acknowledges after a chosen program request: none before it, then
// as many as asked for, each its delay after the one before.
TEST_F(Sim, StrayAcknowledgesFollowTheirProgramRequest)
{
    BtlSimFaults f;
    f.stray_ack_ms = 150;
    f.stray_ack_count = 2;
    f.stray_ack_after = 1;
    sim->SetFaults(f);
    Send(Block(0x1000));
    EXPECT_EQ(Bytes{0x90}, CollectFor(400)) << "after program request 0 only its answer";
    Send(Block(0x1010));
    const auto sent = Clock::now();
    std::vector<std::pair<uint8_t, long long>> got;   // a byte and when, in ms after the request
    while (Clock::now() < sent + std::chrono::milliseconds(900)) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        uint8_t b;
        if (read(fd, &b, 1) != 1) break;
        got.emplace_back(b,
                         std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count());
    }
    ASSERT_EQ(3u, got.size()) << "the answer and two strays, no more";
    for (const auto& g : got) EXPECT_EQ(0x90, g.first);
    EXPECT_GE(got[1].second - got[0].second, 120);
    EXPECT_GE(got[2].second - got[1].second, 120);
}

// An ignored block and a stray acknowledge look on the line just like a
// block that was written and acknowledged: only the memory tells them apart.
TEST_F(Sim, AStrayAcknowledgeAfterAnIgnoredBlockLooksLikeItsAnswer)
{
    BtlSimFaults f;
    f.ignores = {{2, 0}};
    f.stray_ack_ms = 40;
    f.stray_ack_count = 1;
    sim->SetFaults(f);
    Send(Block(0x1000));
    EXPECT_EQ(Bytes{0x90}, CollectFor(400));
    EXPECT_EQ(0xFF, sim->Peek(0x1000));
    EXPECT_EQ(0, sim->Stats().blocks);
}

// Injected bytes go out before the picked request's own reply, once.
TEST_F(Sim, AnInjectedFrameComesBeforeTheReply)
{
    // A memory frame shaped like an identity with range 10000-107FF.
    const Bytes fake = BTLSIM_Frame(8, {0, 112, 0, 0, 0, 1, 'X', 1, 'Y', 0, 0, 1, 0, 0, 8, 0, 0});
    BtlSimFaults f;
    f.injections = {{{0, 1}, fake}, {{-1, 3}, {0x90, 0x55}}};
    sim->SetFaults(f);
    Send(Request(0, {}));
    const Bytes identity = Collect();
    ASSERT_GT(identity.size(), 9u);
    EXPECT_EQ(0, identity[6]) << "connect request 0 is not picked";
    Send(Request(0, {}));
    const Bytes second = Collect();
    ASSERT_EQ(fake.size() + identity.size(), second.size());
    EXPECT_EQ(fake, Bytes(second.begin(), second.begin() + static_cast<long>(fake.size())));
    EXPECT_EQ(identity, Bytes(second.begin() + static_cast<long>(fake.size()), second.end()));
    Send(Request(3, {}));
    EXPECT_EQ(Bytes{0x90}, Collect()) << "request 2 of all";
    Send(Request(3, {}));
    EXPECT_EQ((Bytes{0x90, 0x55, 0x90}), Collect()) << "request 3 of all: the raw bytes, then the answer";
    Send(Request(0, {}));
    EXPECT_EQ(identity, Collect()) << "each injection once";
    EXPECT_TRUE(sim->Faults().injections.empty());
}

// A cell of an ECC line takes its first write; a second one without an
// erase is acknowledged and leaves a bit flipped, an erase makes it new.
TEST_F(Sim, AnEccCellWrittenTwiceWithoutAnEraseFlipsABit)
{
    BtlSimFaults f;
    f.ecc_cell = 0x1002;
    sim->SetFaults(f);
    struct Step {
        const char* name;
        bool clear_first;
        uint8_t expect;
    } steps[] = {
        {"first write", false, 0x12},
        {"second write", false, 0x13},
        {"after an erase", true, 0x12},
        {"second write after the erase", false, 0x13},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.clear_first) {
            Send(Request(1, {}));
            EXPECT_EQ(10u, Collect().size());
        }
        Send(Block(0x1000));
        EXPECT_EQ(Bytes{0x90}, Collect()) << "acknowledged";
        EXPECT_EQ(s.expect, sim->Peek(0x1002));
        EXPECT_EQ(0x11, sim->Peek(0x1001));
        EXPECT_EQ(0x13, sim->Peek(0x1003));
    }
}

// Unplugged after a block: its answer arrives, then the port hangs up and
// its link is gone, while the memory stays for the dump.
TEST(SimUnplug, ThePortGoesAwayAfterItsBlocks)
{
    char folder[] = "/tmp/btlsim_unplugXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    const std::string link = std::string(folder) + "/port";
    BtlSim sim{BtlSimConfig{}};
    BtlSimFaults f;
    f.unplug_after_blocks = 2;
    sim.SetFaults(f);
    ASSERT_EQ(0, sim.Start(link));
    const int fd = open(link.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    // Reads what comes until the port hangs up or has been quiet for a second.
    auto read_until_quiet = [fd](bool* hung_up) {
        Bytes out;
        *hung_up = false;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0) return out;
            uint8_t buf[64];
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) {
                *hung_up = true;
                return out;
            }
            out.insert(out.end(), buf, buf + n);
        }
    };
    bool hung_up = false;
    for (uint32_t at : {0x1000u, 0x1010u}) {
        const Bytes block = Block(at);
        ASSERT_EQ(static_cast<ssize_t>(block.size()), write(fd, block.data(), block.size()));
        EXPECT_EQ(Bytes{0x90}, read_until_quiet(&hung_up));
        EXPECT_EQ(at == 0x1010u, hung_up) << std::hex << at;
    }
    struct stat st {};
    EXPECT_NE(0, lstat(link.c_str(), &st));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_TRUE(sim.Stats().unplugged);
    EXPECT_EQ(0x17, sim.Peek(0x1017));
    close(fd);
    sim.Stop();
    rmdir(folder);
}

}   // namespace
