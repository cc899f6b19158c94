// The port kflash opens asks for low latency right after the platform's
// open, through the seam a test fills; a driver that refuses changes
// nothing else: every other operation is the platform's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "latency.h"

namespace {

// The one handle the fake open hands out, so every later call can be checked to carry it.
constexpr ComHandle kHandle = 42;

// Shared by all the fakes: each one appends a line to `calls`, and openResult and refuse decide
// what the fake open and the latency request answer. It is global, so every test first resets it
// with Seen{}.
struct Seen {
    std::vector<std::string> calls;
    int openResult = 0;
    bool refuse = false;
} g_seen;

// Writes kHandle even when it reports failure. The wrapper therefore has to decide on the returned
// result alone, which the test of the failed open relies on.
int InnerOpen(const char* path, ComHandle* out)
{
    g_seen.calls.push_back(std::string("open ") + path);
    *out = kHandle;
    return g_seen.openResult;
}
int InnerQueues(ComHandle h, uint32_t in, uint32_t out)
{
    g_seen.calls.push_back("queues " + std::to_string(h) + " " + std::to_string(in) + " " +
                           std::to_string(out));
    return 0;
}
int InnerTimeouts(ComHandle h, const ComTimeouts&)
{
    g_seen.calls.push_back("timeouts " + std::to_string(h));
    return 0;
}
int InnerState(ComHandle h, const ComDcb& dcb)
{
    g_seen.calls.push_back("state " + std::to_string(h) + " " + std::to_string(dcb.baud_rate));
    return 0;
}
int InnerWrite(ComHandle h, const uint8_t*, uint32_t count)
{
    g_seen.calls.push_back("write " + std::to_string(h) + " " + std::to_string(count));
    return 0;
}
// Returns one byte so the test can check that the read's data and count come back through the
// wrapper unchanged.
uint32_t InnerRead(ComHandle h, uint8_t* buffer, uint32_t count)
{
    g_seen.calls.push_back("read " + std::to_string(h) + " " + std::to_string(count));
    buffer[0] = 0x06;
    return 1;
}
void InnerClose(ComHandle h) { g_seen.calls.push_back("close " + std::to_string(h)); }
// Returns 3 so the discard count can be checked as passed through.
uint32_t InnerDiscard(ComHandle h, uint8_t*, uint32_t)
{
    g_seen.calls.push_back("discard " + std::to_string(h));
    return 3;
}
// Filled by position, so the entries must follow the field order of ComDeviceOps. The wrapper
// under test is built on this table.
const ComDeviceOps kInner = {InnerOpen,  InnerQueues, InnerTimeouts, InnerState,
                             InnerWrite, InnerRead,   InnerClose,    InnerDiscard};

// Stands in for the low-latency request. It records the path it is asked about, then grants or
// refuses according to g_seen.refuse. The text it returns is what FLASH_LatencyOutcome reports
// afterwards.
std::string Ask(const std::string& path, bool* granted)
{
    g_seen.calls.push_back("ask " + path);
    *granted = !g_seen.refuse;
    return g_seen.refuse ? "not offered by this driver (Inappropriate ioctl for device)" : "granted";
}

// Everything a port does after its open, through `ops`.
void UsePort(const ComDeviceOps* ops, ComHandle h)
{
    ops->setup_queues(h, 4096, 4096);
    ops->set_timeouts(h, ComTimeouts{});
    ComDcb dcb{};
    dcb.baud_rate = 115200;
    ops->set_state(h, dcb);
    const uint8_t frame[3] = {1, 2, 3};
    ops->write(h, frame, 3);
    uint8_t in[8] = {};
    // The wrapper must hand back the fake's count and byte untouched.
    EXPECT_EQ(ops->read(h, in, 8), 1u);
    EXPECT_EQ(in[0], 0x06);
    EXPECT_EQ(ops->discard(h, in, 8), 3u);
    ops->close(h);
}

// The calls UsePort makes, as the fakes record them, all on handle 42.
const std::vector<std::string> kAfterOpen = {
    "queues 42 4096 4096", "timeouts 42", "state 42 115200", "write 42 3",
    "read 42 8",           "discard 42",  "close 42"};

// The outcome is empty until a port opens. The open gets the path with its `\\.\` prefix, but the
// request is made for /dev/ttyUSB0 with the prefix removed. It is made just after the open, and
// before any other call.
TEST(LowLatency, AskedRightAfterTheOpenAndAGrantIsTold)
{
    g_seen = Seen{};
    const ComDeviceOps* ops = FLASH_LowLatencyPort(&kInner, Ask);
    EXPECT_EQ(FLASH_LatencyOutcome(), "");
    ComHandle h = COM_NO_HANDLE;
    ASSERT_EQ(ops->open("\\\\.\\/dev/ttyUSB0", &h), 0);
    EXPECT_EQ(h, kHandle);
    EXPECT_EQ(g_seen.calls, (std::vector<std::string>{"open \\\\.\\/dev/ttyUSB0", "ask /dev/ttyUSB0"}));
    EXPECT_EQ(FLASH_LatencyOutcome(), "granted");
    EXPECT_TRUE(FLASH_LatencyGranted());
}

TEST(LowLatency, ADriverThatRefusesChangesNothingElse)
{
    // The same port with a driver that grants and with one that refuses:
    // the open's result, the handle and every later call are the same.
    std::vector<std::vector<std::string>> runs;
    // Both runs are recorded call by call and compared. Only FLASH_LatencyGranted may differ
    // between them.
    for (bool refuse : {false, true}) {
        g_seen = Seen{};
        g_seen.refuse = refuse;
        const ComDeviceOps* ops = FLASH_LowLatencyPort(&kInner, Ask);
        ComHandle h = COM_NO_HANDLE;
        ASSERT_EQ(ops->open("/dev/pts/3", &h), 0);
        ASSERT_EQ(h, kHandle);
        EXPECT_EQ(FLASH_LatencyGranted(), !refuse);
        UsePort(ops, h);
        runs.push_back(g_seen.calls);
    }
    EXPECT_EQ(runs[0], runs[1]);
    std::vector<std::string> expected{"open /dev/pts/3", "ask /dev/pts/3"};
    expected.insert(expected.end(), kAfterOpen.begin(), kAfterOpen.end());
    EXPECT_EQ(runs[1], expected);
    // The refusing run came last, so the outcome holds the refusal text.
    EXPECT_EQ(FLASH_LatencyOutcome(), "not offered by this driver (Inappropriate ioctl for device)");
}

// When the platform's open returns non-zero (1 here), that result is passed back as it is. No
// request is made, and the outcome stays empty.
TEST(LowLatency, NothingIsAskedOfAPortThatDidNotOpen)
{
    g_seen = Seen{};
    g_seen.openResult = 1;
    const ComDeviceOps* ops = FLASH_LowLatencyPort(&kInner, Ask);
    ComHandle h = COM_NO_HANDLE;
    EXPECT_EQ(ops->open("/dev/ttyUSB9", &h), 1);
    EXPECT_EQ(g_seen.calls, std::vector<std::string>{"open /dev/ttyUSB9"});
    EXPECT_EQ(FLASH_LatencyOutcome(), "");
}

}   // namespace
