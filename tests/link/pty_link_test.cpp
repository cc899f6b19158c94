// The termios backend on real ptys: total read time-outs, and the protocol's
// exchanges against the bootloader simulator with the real time-outs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "btlsim.h"
#include "doubles/temp_settings.h"
#include "link/btl.h"
#include "link/btl_frame.h"
#include "exchange_calls.h"
#include "link/com.h"
#include "doubles/report_record.h"

namespace {

using Clock = std::chrono::steady_clock;
// Milliseconds elapsed since t, on a monotonic clock.
long long MsSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Returns COM_Reconfigure's result, which these tests expect to be 0 on success. Parity and stop
// bits stay 0 from value-initialisation, and an over-long path is truncated to fit port_name.
int OpenPort(const std::string& path, uint32_t baud = 57600)
{
    COM_Settings s{};
    s.baud_rate = baud;
    std::snprintf(s.port_name, sizeof s.port_name, "%s", path.c_str());
    s.byte_size = 8;
    return COM_Reconfigure(s);
}

class PtyPort : public ::testing::Test {
protected:
    // Each test gets a fresh pty pair. The test holds the master end; the slave path is opened as
    // the COM port.
    void SetUp() override
    {
        COM_SetDeviceOps(nullptr);
        COM_ResetModule();
        TEMP_SettingsClear();
        APP_RecordClear();
        // grantpt and unlockpt must succeed before the slave can be opened, and O_NOCTTY keeps the
        // pty from becoming the process's controlling terminal.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(0, grantpt(master));
        ASSERT_EQ(0, unlockpt(master));
        slave = ptsname(master);
        ASSERT_EQ(0, OpenPort(slave));
    }
    void TearDown() override
    {
        COM_ResetModule();
        // A test that closed the master itself sets it to -1, so it is not closed twice.
        if (master >= 0) close(master);
    }
    int master = -1;
    std::string slave;
};

TEST_F(PtyPort, SilentLineEndsAfterTheTotalTimeout)
{
    uint8_t buf[8];
    auto t = Clock::now();
    // Nothing is written, so the whole 300 ms passes and 0 bytes come back. The 5 ms allows for
    // clock granularity.
    EXPECT_EQ(0u, COM_Read(buf, 7, 300));
    const long long ms = MsSince(t);
    EXPECT_GE(ms, 295);
    EXPECT_LT(ms, 1000);
}

TEST_F(PtyPort, PartOfTheBytesComesBackAfterTheTimeout)
{
    const uint8_t three[] = {0x11, 0x22, 0x33};
    // Only three of the seven bytes asked for are available, so the read waits out the full
    // time-out and returns the three it has.
    ASSERT_EQ(3, write(master, three, 3));
    uint8_t buf[8] = {};
    auto t = Clock::now();
    EXPECT_EQ(3u, COM_Read(buf, 7, 300));
    EXPECT_GE(MsSince(t), 295);
    EXPECT_EQ(0x33, buf[2]);
    // Bytes that come during the wait are collected too.
    std::thread late([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const uint8_t b[] = {1, 2, 3, 4};
        ASSERT_EQ(4, write(master, b, 4));
    });
    t = Clock::now();
    EXPECT_EQ(4u, COM_Read(buf, 4, 1000));
    EXPECT_LT(MsSince(t), 900) << "a read ends as soon as it has all its bytes";
    late.join();
}

TEST_F(PtyPort, WriteReachesTheFarEnd)
{
    const uint8_t frame[] = {0x68, 0, 0, 0x68, 0, 0, 3, 3, 0x16};
    EXPECT_EQ(0, COM_Write(frame, sizeof frame));
    uint8_t got[16];
    // All nine written bytes arrive at the master in a single read.
    ssize_t n = read(master, got, sizeof got);
    ASSERT_EQ(9, n);
    EXPECT_EQ(0, std::memcmp(frame, got, 9));
}

TEST_F(PtyPort, VanishedDeviceEndsTheReadAtOnce)
{
    // With the master closed, the read must give up well before its 2000 ms.
    close(master);
    master = -1;
    uint8_t buf[8];
    auto t = Clock::now();
    EXPECT_EQ(0u, COM_Read(buf, 7, 2000));
    EXPECT_LT(MsSince(t), 1000);
}

TEST_F(PtyPort, LineParametersReachTheTerminal)
{
    // The table maps settings to flags: parity 1 sets PARENB and PARODD, parity 2 sets PARENB
    // without PARODD, and stop_bits 2 sets CSTOPB.
    struct Case {
        uint8_t parity, stop;
        tcflag_t set, clear;
    } cases[] = {
        {0, 0, CS8, PARENB | CSTOPB},
        {1, 0, CS8 | PARENB | PARODD, CSTOPB},
        {2, 2, CS8 | PARENB | CSTOPB, PARODD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.parity));
        COM_Settings s{};
        s.baud_rate = 19200;
        std::snprintf(s.port_name, sizeof s.port_name, "%s", slave.c_str());
        s.byte_size = 8;
        s.parity = c.parity;
        s.stop_bits = c.stop;
        ASSERT_EQ(0, COM_Reconfigure(s));
        // The slave is opened a second time to read back the attributes COM_Reconfigure set.
        int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        termios t{};
        ASSERT_EQ(0, tcgetattr(fd, &t));
        close(fd);
        // The pty driver drops PARENB whatever is asked; the other bits stay.
        const tcflag_t seen = ~static_cast<tcflag_t>(PARENB);
        // Masking with CSIZE as well means the size field must be exactly CS8, not merely contain
        // its bits.
        EXPECT_EQ(c.set & seen, t.c_cflag & (c.set | CSIZE) & seen);
        EXPECT_EQ(0u, t.c_cflag & c.clear & seen);
        // Raw mode: no canonical input and no echo.
        EXPECT_EQ(0u, t.c_lflag & (ICANON | ECHO)) << "raw";
        EXPECT_EQ(B19200, cfgetospeed(&t));
    }
    // None of the three configurations reported an error.
    EXPECT_TRUE(APP_RecordedErrors().empty());
}

TEST_F(PtyPort, AParityPtyOpensAgainWithTheSameSettings)
{
    // One run after another on the same pty, each from a fresh module.
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        COM_ResetModule();
        COM_Settings s{};
        s.baud_rate = 9600;
        std::snprintf(s.port_name, sizeof s.port_name, "%s", slave.c_str());
        s.byte_size = 8;
        s.parity = 1;
        EXPECT_EQ(0, COM_Reconfigure(s));
    }
    EXPECT_TRUE(APP_RecordedErrors().empty());
}

TEST(PtyOpen, SecondOpenOfTheSamePortFails)
{
    COM_SetDeviceOps(nullptr);
    // The platform device's ops are called directly, without COM_Reconfigure.
    const ComDeviceOps* ops = COM_PlatformDevice();
    int m = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(m, 0);
    grantpt(m);
    unlockpt(m);
    const std::string path = ptsname(m);
    ComHandle a = COM_NO_HANDLE, b = COM_NO_HANDLE;
    ASSERT_EQ(0, ops->open(path.c_str(), &a));
    // A second open of the same path fails while the first handle is open.
    EXPECT_NE(0, ops->open(path.c_str(), &b));
    ops->close(a);
    EXPECT_EQ(0, ops->open(path.c_str(), &b)) << "free again once closed";
    ops->close(b);
    // A path that does not exist, /dev/null and an empty name are all refused.
    EXPECT_NE(0, ops->open("/nonexistent/tty", &b));
    EXPECT_NE(0, ops->open("/dev/null", &b)) << "not a terminal";
    EXPECT_NE(0, ops->open("", &b));
    close(m);
}

// Exchanges against the simulator.
class SimLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        COM_SetDeviceOps(nullptr);
        COM_ResetModule();
        BTL_ResetLine();   // what an earlier test's line owed is not this one's
        TEMP_SettingsClear();
        APP_RecordClear();
        // The simulator is built with a password, names and two ranges; the port opens on its
        // slave path at the default 57600.
        BtlSimConfig c;
        c.password = "secret";
        c.cpu = "RX62N";
        c.app = "METER";
        c.range_start[0] = 0x1000;
        c.range_length[0] = 0x200;
        c.range_start[1] = 0x4000;
        c.range_length[1] = 0x100;
        sim = std::make_unique<BtlSim>(c);
        ASSERT_EQ(0, sim->Start());
        ASSERT_EQ(0, OpenPort(sim->SlavePath()));
    }
    void TearDown() override
    {
        COM_ResetModule();
        sim.reset();
    }
    int Connect(const char* pw, uint8_t* buf)
    {
        // The password is sent as its bytes without a terminator, with the connect time-out for
        // 57600 baud.
        return Transact(BTL_CMD_CONNECT, reinterpret_cast<const uint8_t*>(pw),
                        static_cast<int>(std::strlen(pw)), buf, BTL_ConnectTimeout(57600));
    }
    std::unique_ptr<BtlSim> sim;
};

TEST_F(SimLink, ConnectGivesTheIdentity)
{
    uint8_t buf[BTL_REPLY_BUFFER];
    ASSERT_EQ(0, Connect("secret", buf));
    BtlIdentity id{};
    ASSERT_EQ(0, BTL_ParseIdentity(buf, buf[1], &id));
    EXPECT_EQ(112u, id.version);
    EXPECT_STREQ("RX62N", id.cpu_name);
    EXPECT_STREQ("METER", id.app_name);
    EXPECT_TRUE(id.has_range2);
    EXPECT_EQ(0x4000u, id.range_start[1]);
    // A wrong password still completes the exchange (0), but the identity parser rejects the reply
    // with 1. The counter shows two connect requests.
    ASSERT_EQ(0, Connect("wrong", buf));
    EXPECT_EQ(1, BTL_ParseIdentity(buf, buf[1], &id));
    EXPECT_EQ(2, sim->Stats().requests[0]);
}

TEST_F(SimLink, ProgramReadBackAndCrcAgree)
{
    // A program request is a 4-byte address followed by 236 data bytes, 240 in all; the data i*7
    // wraps to 8 bits.
    uint8_t req[4 + 236];
    uint8_t* w = req;
    BTL_PutU32(&w, 0x1004);
    for (int i = 0; i < 236; ++i) BTL_PutU8(&w, static_cast<uint8_t>(i * 7));
    uint8_t buf[BTL_REPLY_BUFFER] = {};
    ASSERT_EQ(0, SendWithAckOrFrame(BTL_CMD_PROGRAM, req, 240, buf, BTL_PROGRAM_TIMEOUT));
    // Read back 120 bytes from 0x1000.
    uint8_t rd[5];
    w = rd;
    BTL_PutU32(&w, 0x1000);
    BTL_PutU8(&w, 120);
    ASSERT_EQ(0, Transact(BTL_CMD_READ, rd, 5, buf, BTL_READ_TIMEOUT));
    // The four bytes below the block, 0x1000..0x1003, were never written and read back as 0xFF.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(0xFF, buf[BTL_READ_DATA_OFFSET + i]);
    for (int i = 4; i < 120; ++i)
        ASSERT_EQ(static_cast<uint8_t>((i - 4) * 7), buf[BTL_READ_DATA_OFFSET + i]) << i;
    // Get CRC: a request without data, then the two ranges; the last frame
    // carries one running CRC from 0xFFFF over both.
    ASSERT_EQ(
        0, BTL_Exchange(BTL_CMD_GET_CRC, nullptr, 0, BTL_RuleAckThenFrame(BTL_CMD_GET_CRC, 10000, 0), buf));
    // The expected value is one running CRC from 0xFFFF over range 1 and then range 2, byte by
    // byte from the simulator's memory, and it must match both the reply and the simulator's own
    // figure.
    uint16_t expect = 0xFFFF;
    for (int r = 0; r < 2; ++r) {
        const uint32_t start = r ? 0x4000 : 0x1000, len = r ? 0x100 : 0x200;
        uint8_t q[8];
        w = q;
        BTL_PutU32(&w, start);
        BTL_PutU32(&w, len);
        ASSERT_EQ(0,
                  BTL_Exchange(BTL_CMD_GET_CRC, q, 8, BTL_RuleAckThenFrame(BTL_CMD_GET_CRC, 10000, 3), buf));
        for (uint32_t a = start; a < start + len; ++a) {
            const uint8_t b = sim->Peek(a);
            BTL_Crc16Update(&expect, &b, 1);
        }
    }
    EXPECT_EQ(5, buf[6]);
    const uint8_t* c = buf + BTL_DATA_OFFSET + 1;
    EXPECT_EQ(expect, BTL_GetU16(&c));
    EXPECT_EQ(sim->RangesCrc(), expect);
}

TEST_F(SimLink, LateReplyIsAbsorbedBySecondReceive)
{
    BtlSimFaults f;
    f.late_ms = 100;   // past one 61 ms read, inside the second receive
    f.late_count = 1;
    sim->SetFaults(f);
    uint8_t buf[BTL_REPLY_BUFFER];
    // A single connect request means the late reply was taken rather than answered with a second
    // send.
    ASSERT_EQ(0, Connect("secret", buf));
    EXPECT_EQ(1, sim->Stats().requests[0]) << "no second send";
}

// A reply spoiled on the way costs one more send; the exchange after it
// starts at a frame boundary.
TEST_F(SimLink, SpoiledReplyIsSentAgain)
{
    const struct {
        const char* name;
        void (*spoil)(BtlSimFaults&);
    } cases[] = {
        {"bad checksum", [](BtlSimFaults& f) { f.bad_checksum = 1; }},
        {"frame cut short", [](BtlSimFaults& f) { f.cut_reply = 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BtlSimFaults f;
        c.spoil(f);
        sim->SetFaults(f);
        // Counters accumulate across cases on the same simulator, so each case measures from its
        // own starting count.
        const int before = sim->Stats().requests[0];
        uint8_t buf[BTL_REPLY_BUFFER];
        ASSERT_EQ(0, Connect("secret", buf));
        // The spoiled reply costs exactly one resend, and the following connect needs only one
        // send.
        EXPECT_EQ(before + 2, sim->Stats().requests[0]);
        ASSERT_EQ(0, Connect("secret", buf));
        EXPECT_EQ(before + 3, sim->Stats().requests[0]);
    }
}

TEST_F(SimLink, SilentTargetFailsEachExchange)
{
    BtlSimFaults f;
    f.silent = true;
    sim->SetFaults(f);
    uint8_t buf[BTL_REPLY_BUFFER];
    auto t = Clock::now();
    EXPECT_NE(0, Connect("secret", buf));
    // The connect fails only after at least four of the 61 ms reads, less 5 ms of slack.
    EXPECT_GE(MsSince(t), 4 * 61 - 5);
    t = Clock::now();
    EXPECT_NE(0, SendWithAck(BTL_CMD_MAKE_VALID, nullptr, 0));
    // An acknowledge-only exchange waits at least about 3000 ms before failing.
    EXPECT_GE(MsSince(t), 3000 - 10);
}

TEST_F(SimLink, FrameInPlaceOfTheAcknowledge)
{
    BtlSimFaults f;
    f.frame_instead_of_ack = 3;
    sim->SetFaults(f);
    uint8_t req[12];
    uint8_t* w = req;
    BTL_PutU32(&w, 0x1000);
    for (int i = 0; i < 8; ++i) BTL_PutU8(&w, 0);
    uint8_t buf[BTL_REPLY_BUFFER] = {};
    // The request is a 4-byte address and 8 zero bytes; each reply is a frame rather than the
    // acknowledge, so the block fails after three sends.
    EXPECT_NE(0, SendWithAckOrFrame(BTL_CMD_PROGRAM, req, 12, buf, BTL_PROGRAM_TIMEOUT));
    EXPECT_EQ(3, sim->Stats().requests[2]);
    EXPECT_GE(BTL_LineRecord().foreign_frames, 3u) << "frames that are no refusal of this block are skipped";
}

// The error frame comes in place of the acknowledge: it is the target's
// refusal, with the block's address and its code, and the block is not sent
// again.
TEST_F(SimLink, WriteErrorFailsTheBlockAtOnceWithTheTargetsAddressAndCode)
{
    BtlSimFaults f;
    f.write_error_at_block = 0;
    f.write_error_value = 0x3C;
    sim->SetFaults(f);
    uint8_t req[8];
    uint8_t* w = req;
    BTL_PutU32(&w, 0x1010);
    BTL_PutU32(&w, 0);
    uint8_t buf[BTL_REPLY_BUFFER] = {};
    // An error frame in place of the acknowledge is a refusal: the block is sent once, and the
    // simulator writes no block.
    EXPECT_EQ(BTL_REFUSED, SendWithAckOrFrame(BTL_CMD_PROGRAM, req, 8, buf, BTL_PROGRAM_TIMEOUT));
    EXPECT_EQ(1, sim->Stats().requests[2]);
    EXPECT_EQ(0, sim->Stats().blocks);
    // The error frame came in place of the acknowledge: kept, it names the
    // block's address and the value.
    const uint8_t* c = buf + 6 + 1;
    // The kept error frame carries the block's address and the code the simulator was set to
    // return.
    EXPECT_EQ(0x1010u, BTL_GetU32(&c));
    EXPECT_EQ(0x3C, BTL_GetU8(&c));
    EXPECT_EQ(0xFF, sim->Peek(0x1010)) << "nothing written";
    // The next block is taken.
    w = req;
    BTL_PutU32(&w, 0x1014);
    // The next request reuses the buffer, whose data bytes are still 0 from the first PutU32(0),
    // so address 0x1014 is accepted and reads back 0.
    EXPECT_EQ(0, SendWithAckOrFrame(BTL_CMD_PROGRAM, req, 8, buf, BTL_PROGRAM_TIMEOUT));
    EXPECT_EQ(0, sim->Peek(0x1014));
}

}   // namespace
