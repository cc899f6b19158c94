#include "latency.h"

#include <cstring>

namespace {

// The table's functions are plain pointers: what they wrap is kept here.
// One port per process (the loader's modules keep one), so one of each.
struct {
    const ComDeviceOps* inner = nullptr;
    FlashLatencyAsk ask = nullptr;
    std::string outcome;
    bool granted = false;
} g_latency;

int Open(const char* path, ComHandle* out)
{
    const int rc = g_latency.inner->open(path, out);
    if (rc != 0) return rc;
    // The port's name comes as Windows writes it; the device is what follows.
    const char* device = std::strncmp(path, "\\\\.\\", 4) == 0 ? path + 4 : path;
    g_latency.granted = false;
    g_latency.outcome = g_latency.ask(device, &g_latency.granted);
    return 0;
}
int Queues(ComHandle h, uint32_t in, uint32_t out) { return g_latency.inner->setup_queues(h, in, out); }
int Timeouts(ComHandle h, const ComTimeouts& t) { return g_latency.inner->set_timeouts(h, t); }
int State(ComHandle h, const ComDcb& dcb) { return g_latency.inner->set_state(h, dcb); }
int Write(ComHandle h, const uint8_t* bytes, uint32_t count)
{
    return g_latency.inner->write(h, bytes, count);
}
uint32_t Read(ComHandle h, uint8_t* buffer, uint32_t count)
{
    return g_latency.inner->read(h, buffer, count);
}
void Close(ComHandle h) { g_latency.inner->close(h); }
uint32_t Discard(ComHandle h, uint8_t* kept, uint32_t max) { return g_latency.inner->discard(h, kept, max); }

const ComDeviceOps kLowLatencyPort = {Open, Queues, Timeouts, State, Write, Read, Close, Discard};

}   // namespace

const ComDeviceOps* FLASH_LowLatencyPort(const ComDeviceOps* inner, FlashLatencyAsk ask)
{
    g_latency.inner = inner;
    g_latency.ask = ask;
    g_latency.outcome.clear();
    g_latency.granted = false;
    return &kLowLatencyPort;
}

std::string FLASH_LatencyOutcome() { return g_latency.outcome; }
bool FLASH_LatencyGranted() { return g_latency.granted; }
