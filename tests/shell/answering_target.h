#pragma once
// A target for the link worker that answers every poll, without the serial
// line, for the tests of what changes the port while the worker runs.
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "doubles/view_log_record.h"
#include "link/btl.h"
#include "link/com.h"
#include "link/link.h"

// A target that answers every poll. Like the real transport it asks the
// port module for the baud rate on the worker's thread, so a port that
// changed while the worker polls is a data race under TSan; the polls also
// note which port each one saw.
struct Answering {
    std::mutex lock;   // guards seen
    std::vector<std::string> seen;
    std::atomic<int> polls{0};
};
inline Answering g_answering;

inline uint32_t AnsweringBaud()
{
    COM_Settings s{};
    if (COM_GetSettings(&s) != 0) return 0;
    std::lock_guard<std::mutex> hold(g_answering.lock);
    g_answering.seen.push_back(s.port_name);
    return s.baud_rate;
}

inline int AnsweringConnect(const char*, uint8_t, uint32_t, uint8_t* reply, uint8_t* length)
{
    ++g_answering.polls;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Password accepted, version 1.12, names "C" and "A", range 1 0x8000+0x1000.
    const uint8_t d[] = {0, 112, 0, 0, 0, 1, 'C', 1, 'A', 0x00, 0x80, 0, 0, 0x00, 0x10, 0, 0};
    reply[BTL_COMMAND_OFFSET] = BTL_CMD_CONNECT;
    std::memcpy(reply + BTL_DATA_OFFSET, d, sizeof d);
    *length = static_cast<uint8_t>(sizeof d);
    return 0;
}
inline int NoBlank(uint8_t, uint32_t*, uint32_t*, uint8_t*) { return 2; }
inline int NoSimple(uint8_t) { return 2; }
inline int NoCrc(const LinkRanges&, uint16_t*, uint8_t*) { return 2; }
inline int NoSend(uint32_t, const uint8_t*, uint32_t, uint8_t*) { return 2; }
inline int NoRead(uint32_t, uint32_t, uint8_t*) { return 2; }
inline const LinkTransport kAnswering = {AnsweringConnect, NoBlank, NoSimple, NoCrc,   NoSend,  NoRead,
                                         AnsweringBaud,    nullptr, nullptr,  nullptr, nullptr, nullptr};

inline int LogCount(const std::string& line)
{
    const std::string log = ViewLog_RecordedText();
    int n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
}

template <class Pred> bool WaitFor(Pred pred)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!pred() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return pred();
}
