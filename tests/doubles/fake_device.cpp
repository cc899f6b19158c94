/*
 * Serves the serial port module's device operations from one global FakeDevice, with no real port.
 * Each operation appends its name to calls, and flags in the struct choose which operations fail.
 * A write releases the next scripted answer into input, and reads and discards drain that queue at
 * once. FAKE_DeviceReset replaces the whole struct with defaults, but the handle counter keeps
 * counting.
 */
#include "doubles/fake_device.h"

namespace {
FakeDevice g_dev;
// Handles start at 100 and keep rising across resets, so every successful open gives a new nonzero
// value.
intptr_t g_next = 100;

int Open(const char* path, ComHandle* out)
{
    g_dev.calls.push_back(std::string("open ") + path);
    // An unknown path is still logged as an open call, but fails without writing *out.
    if (!g_dev.present.count(path)) return 1;
    g_dev.opened.push_back(path);
    g_dev.open_handles++;
    *out = g_next++;
    return 0;
}
int Queues(ComHandle, uint32_t in, uint32_t out)
{
    g_dev.calls.push_back("queues " + std::to_string(in) + " " + std::to_string(out));
    return g_dev.fail_queues ? 1 : 0;
}
int Timeouts(ComHandle, const ComTimeouts& t)
{
    g_dev.calls.push_back("timeouts");
    if (g_dev.fail_timeouts) return 1;
    g_dev.timeouts.push_back(t);
    g_dev.current = t;
    return 0;
}
int State(ComHandle, const ComDcb& d)
{
    g_dev.calls.push_back("state");
    g_dev.states.push_back(d);
    // The requested state is recorded even when it is refused.
    if (g_dev.refuse_states > 0) {
        g_dev.refuse_states--;
        return 1;
    }
    return 0;
}
int Write(ComHandle, const uint8_t* b, uint32_t n)
{
    g_dev.calls.push_back("write");
    g_dev.written.insert(g_dev.written.end(), b, b + n);
    g_dev.write_sizes.push_back(n);
    if (!g_dev.answers.empty()) {
        g_dev.input.insert(g_dev.input.end(), g_dev.answers.front().begin(), g_dev.answers.front().end());
        g_dev.answers.pop_front();
    }
    return 0;
}
uint32_t Read(ComHandle, uint8_t* buf, uint32_t n)
{
    g_dev.calls.push_back("read");
    // Records the read total constant from the last successful Timeouts call.
    g_dev.read_timeouts.push_back(g_dev.current.read_total_constant);
    // The chatter byte is added only when nothing is queued, so every read returns at least one
    // byte.
    if (g_dev.chatter >= 0 && g_dev.input.empty()) g_dev.input.push_back(static_cast<uint8_t>(g_dev.chatter));
    uint32_t got = 0;
    while (got < n && !g_dev.input.empty()) {
        buf[got++] = g_dev.input.front();
        g_dev.input.pop_front();
    }
    return got;
}
void Close(ComHandle)
{
    g_dev.calls.push_back("close");
    g_dev.open_handles--;
}
uint32_t Discard(ComHandle, uint8_t* kept, uint32_t max)
{
    g_dev.calls.push_back("discard");
    const uint32_t n = static_cast<uint32_t>(g_dev.input.size());
    for (uint32_t i = 0; i < n && i < max; ++i) kept[i] = g_dev.input[i];
    g_dev.discarded += n;
    g_dev.input.clear();
    // Returns the full count dropped, even when only the first `max` bytes fit in `kept`.
    return n;
}
const ComDeviceOps kOps = {Open, Queues, Timeouts, State, Write, Read, Close, Discard};
}   // namespace

FakeDevice& FAKE_Device() { return g_dev; }
const ComDeviceOps* FAKE_DeviceOps() { return &kOps; }
void FAKE_DeviceReset() { g_dev = FakeDevice{}; }
