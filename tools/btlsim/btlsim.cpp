#include "btlsim.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "link/btl.h"

namespace {
using Clock = std::chrono::steady_clock;

// Largest range the simulator holds in memory.
constexpr uint32_t kMaxRange = 16u << 20;

void PutU32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
}   // namespace

std::vector<uint8_t> BTLSIM_Frame(uint8_t code, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> f;
    const size_t n = data.size() > BTL_MAX_DATA ? BTL_MAX_DATA : data.size();
    f.reserve(n + BTL_FRAME_OVERHEAD);
    f.push_back(BTL_FRAME_START);
    f.push_back(static_cast<uint8_t>(n));
    f.push_back(static_cast<uint8_t>(n));
    f.push_back(BTL_FRAME_START);
    f.push_back(BTL_REPLY_MARKER);
    f.push_back(0x00);
    f.push_back(code);
    unsigned sum = BTL_REPLY_MARKER + code;
    for (size_t i = 0; i < n; ++i) {
        f.push_back(data[i]);
        sum += data[i];
    }
    f.push_back(static_cast<uint8_t>(sum));
    f.push_back(BTL_FRAME_END);
    return f;
}

struct BtlSim::State {
    BtlSimConfig config;
    mutable std::mutex lock;   // guards everything below except the fds and thread
    BtlSimFaults faults;
    BtlSimStats stats;
    std::vector<uint8_t> flash[2];
    uint16_t running_crc = 0xFFFF;
    int program_blocks = -1;   // block number of the last program request
    int weak_sent = -1;        // what the weak cell was last sent (the CRC's byte there), -1 none
    uint32_t last_program_address = 0;
    BtlSimFaults held;          // the counted faults while they wait for counted_from
    bool ecc_written = false;   // the ECC cell has been written since the last clear
    bool noise_running = false;
    size_t noise_at = 0;
    Clock::time_point noise_due{};
    bool stray_running = false;
    Clock::time_point stray_due{};

    int master = -1;
    int slave_hold = -1;   // keeps the pty alive while the loader closes its end
    int wake[2] = {-1, -1};
    std::string slave_path;
    std::string link;
    std::string start_error;   // why the last Start failed
    std::thread thread;
    std::atomic<bool> stop{false};
    Clock::time_point line_free{};   // pacing of the outgoing direction (server thread)
    Clock::time_point reply_end{};   // when the last reply's last byte went out (server thread)
    std::FILE* trace = nullptr;      // server thread

    void Trace(char dir, const uint8_t* bytes, size_t n)
    {
        if (!trace || n == 0) return;
        std::fputc(dir, trace);
        for (size_t i = 0; i < n; ++i) std::fprintf(trace, " %02X", bytes[i]);
        std::fputc('\n', trace);
        std::fflush(trace);
    }

    // Address to byte inside the ranges; null outside.
    uint8_t* Cell(uint32_t address)
    {
        for (int r = 0; r < 2; ++r) {
            const uint32_t start = config.range_start[r], len = config.range_length[r];
            if (len != 0 && address - start < len) return &flash[r][address - start];
        }
        return nullptr;
    }
    uint8_t PeekLocked(uint32_t address) const
    {
        for (int r = 0; r < 2; ++r) {
            const uint32_t start = config.range_start[r], len = config.range_length[r];
            if (len != 0 && address - start < len) return flash[r][address - start];
        }
        return 0xFF;
    }

    // A USB serial adapter without low latency hands what it received to
    // the host when its latency timer runs out, not byte by byte: a byte
    // that arrived at `t` is read at the end of its slice.
    Clock::time_point Delivered(Clock::time_point t) const
    {
        if (config.reply_slice_ms == 0) return t;
        const auto slice =
            std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(config.reply_slice_ms));
        return t + (slice - t.time_since_epoch() % slice);
    }

    std::chrono::microseconds Wire(size_t bytes) const
    {
        if (config.baud == 0) return std::chrono::microseconds(0);
        return std::chrono::microseconds(static_cast<int64_t>(bytes) * 11 * 1000000 / config.baud);
    }

    // Caller holds the lock.
    bool Chattering() const
    {
        return faults.chatter_ms > 0 &&
               (faults.chatter_after_blocks < 0 || stats.blocks >= faults.chatter_after_blocks);
    }

    BtlSimReply Handle(const uint8_t* frame, size_t size);
    void Serve();
    // `reply` false: bytes no request asked for, which the reply faults leave alone.
    void Send(std::vector<uint8_t> bytes, bool reply = true);
    bool WriteAll(const uint8_t* bytes, size_t n);

    // Caller holds the lock; the request of `code` has not been counted yet.
    bool Picks(const BtlSimPick& pick, uint8_t code) const;
    void HoldCounted();
    void ReleaseCounted();
    void StartStray(uint8_t code);
    // A request has arrived: the picks it meets. True when it is to be ignored.
    bool Arrive(uint8_t code, std::vector<uint8_t>* inject);
    // Its reply has gone; true when the cable is to be pulled now.
    bool Answered(uint8_t code);
    // Sends the noise and stray bytes that are due; ms until the next one.
    int Unsolicited();
    void Unplug();
};

BtlSimReply BtlSim::State::Handle(const uint8_t* frame, size_t size)
{
    BtlSimReply reply;
    const uint8_t code = frame[BTL_COMMAND_OFFSET];
    const uint8_t* data = frame + BTL_DATA_OFFSET;
    const int len = static_cast<int>(size) - BTL_FRAME_OVERHEAD;
    std::lock_guard<std::mutex> g(lock);
    stats.requests[code & 15]++;
    const std::vector<uint8_t> ack{BTL_ACK};
    switch (code) {
    case BTL_CMD_CONNECT: {
        const std::string given(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
        uint8_t result = given == config.password ? 0 : 1;
        if (faults.refuse_password > 0) {
            faults.refuse_password--;
            result = 1;
        }
        std::vector<uint8_t> d{result};
        if (result == 0) {
            PutU32(d, config.version);
            d.push_back(static_cast<uint8_t>(config.cpu.size()));
            d.insert(d.end(), config.cpu.begin(), config.cpu.end());
            d.push_back(static_cast<uint8_t>(config.app.size()));
            d.insert(d.end(), config.app.begin(), config.app.end());
            PutU32(d, config.range_start[0]);
            PutU32(d, config.range_length[0]);
            if (config.range_length[1] != 0) {
                PutU32(d, config.range_start[1]);
                PutU32(d, config.range_length[1]);
            }
        }
        reply.frame = BTLSIM_Frame(BTL_CMD_CONNECT, d);
        break;
    }
    case BTL_CMD_CLEAR:
    case BTL_CMD_CHECK_BLANK: {
        reply.ack = ack;
        if (code == BTL_CMD_CLEAR) {
            for (auto& f : flash) std::fill(f.begin(), f.end(), 0xFF);
            stats.valid = false;
            weak_sent = -1;
            ecc_written = false;
            reply.work_ms = config.clear_ms;
        } else {
            reply.work_ms = config.blank_ms;
        }
        std::vector<uint8_t> d;
        bool found = false;
        for (int r = 0; r < 2 && !found; ++r) {
            for (uint32_t i = 0; i < flash[r].size(); ++i) {
                if (flash[r][i] != 0xFF || (faults.force_not_blank && r == 0 && i == 0)) {
                    PutU32(d, config.range_start[r] + i);
                    PutU32(d, faults.force_not_blank && r == 0 && i == 0 && flash[r][i] == 0xFF
                                  ? 0x00
                                  : flash[r][i]);
                    found = true;
                    break;
                }
            }
        }
        reply.frame = BTLSIM_Frame(BTL_BLANK_RESULT, d);
        break;
    }
    case BTL_CMD_PROGRAM: {
        const int n = len - BTL_PROGRAM_HEADER;   // bytes of the block
        bool ok = n >= 4 && n % 4 == 0 && n <= BTL_MAX_PROGRAM_DATA;
        uint32_t address = n >= 0 ? BTL_ReadU32(data) : 0;
        const uint8_t* bytes = data + BTL_PROGRAM_HEADER;
        // A resend of the same block keeps its number.
        if (program_blocks < 0 || address != last_program_address) ++program_blocks;
        last_program_address = address;
        const int index = program_blocks;
        uint32_t bad_address = address;
        uint8_t bad_value = 0;
        if (ok && index == faults.write_error_at_block) {
            ok = false;
            bad_value = static_cast<uint8_t>(faults.write_error_value);
        }
        if (ok) {
            // All cells first, so that a block reaching outside the ranges
            // changes nothing.
            for (int i = 0; i < n && ok; ++i) {
                if (!Cell(address + static_cast<uint32_t>(i))) {
                    ok = false;
                    bad_address = address + static_cast<uint32_t>(i);
                    bad_value = 0xFF;
                }
            }
        }
        if (ok) {
            // Flash programming only clears bits: a byte that does not take
            // its value is a write error.
            for (int i = 0; i < n; ++i) {
                uint8_t* c = Cell(address + static_cast<uint32_t>(i));
                if (static_cast<int64_t>(address) + i == faults.ecc_cell) {
                    // The line's check code went in with the first write; a
                    // second one spoils it, and reads give a bit flipped.
                    if (ecc_written) {
                        *c = static_cast<uint8_t>((*c & bytes[i]) ^ 0x01);
                        continue;
                    }
                    ecc_written = true;
                }
                if (static_cast<int64_t>(address) + i == faults.weak_cell) {
                    weak_sent = bytes[i];
                    continue;
                }
                *c = static_cast<uint8_t>(*c & bytes[i]);
                if (*c != bytes[i] && ok) {
                    ok = false;
                    bad_address = address + static_cast<uint32_t>(i);
                    bad_value = *c;
                }
            }
        }
        if (ok) {
            stats.blocks++;
            reply.ack = ack;
            if (faults.disconnect_after_blocks >= 0 && stats.blocks >= faults.disconnect_after_blocks)
                faults.silent = true;
        } else {
            std::vector<uint8_t> d(BTL_ERROR_ADDRESS_DATA, 0);
            PutU32(d, bad_address);
            d.push_back(bad_value);
            reply.frame = BTLSIM_Frame(BTL_CMD_PROGRAM, d);
        }
        break;
    }
    case BTL_CMD_MAKE_VALID:
        reply.ack = ack;
        stats.valid = true;
        break;
    case BTL_CMD_GET_CRC: {
        reply.ack = ack;
        reply.work_ms = config.crc_ms;
        stats.crc_requests.emplace_back(data, data + len);
        if (len >= 8) {
            const uint32_t start = BTL_ReadU32(data), count = BTL_ReadU32(data + 4);
            for (uint32_t i = 0; i < count; ++i) {
                uint8_t b = PeekLocked(start + i);
                if (weak_sent >= 0 && static_cast<int64_t>(start + i) == faults.weak_cell)
                    b = static_cast<uint8_t>(weak_sent);
                BTL_Crc16Update(&running_crc, &b, 1);
            }
        } else {
            running_crc = 0xFFFF;   // a request without a range begins a new sequence
        }
        uint16_t reported = running_crc;
        if (len >= 8 && faults.wrong_crc > 0) {
            // A memory that does not hold what was programmed.
            faults.wrong_crc--;
            reported ^= 0x5A5A;
        }
        std::vector<uint8_t> d(BTL_CRC_DATA, 0);
        d.push_back(static_cast<uint8_t>(reported));
        d.push_back(static_cast<uint8_t>(reported >> 8));
        reply.frame = BTLSIM_Frame(BTL_CMD_GET_CRC, d);
        break;
    }
    case BTL_CMD_START_APP:
        reply.ack = ack;
        stats.started = true;
        break;
    case BTL_CMD_READ: {
        if (len < 5) break;
        const uint32_t address = BTL_ReadU32(data);
        uint32_t count = data[4];
        if (count > BTL_MAX_READ_COUNT) count = BTL_MAX_READ_COUNT;
        // The bytes skipped before the memory: the request's five and a zero.
        std::vector<uint8_t> d(data, data + 5);
        d.resize(BTL_READ_DATA, 0);
        for (uint32_t i = 0; i < count; ++i) d.push_back(PeekLocked(address + i));
        reply.frame = BTLSIM_Frame(BTL_CMD_READ, d);
        break;
    }
    default:
        break;   // unknown commands get no answer
    }
    // A frame in place of the acknowledge.
    if (!reply.ack.empty() && faults.frame_instead_of_ack > 0) {
        faults.frame_instead_of_ack--;
        if (reply.frame.empty() || code != BTL_CMD_PROGRAM) {
            std::vector<uint8_t> d{0};
            PutU32(d, 0);
            d.push_back(0);
            reply.frame = BTLSIM_Frame(code, d);
        }
        reply.ack.clear();
        reply.work_ms = 0;
    }
    return reply;
}

bool BtlSim::State::WriteAll(const uint8_t* bytes, size_t n)
{
    size_t done = 0;
    while (done < n && !stop.load()) {
        ssize_t w = ::write(master, bytes + done, n - done);
        if (w > 0) {
            done += static_cast<size_t>(w);
        } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{master, POLLOUT, 0};
            ::poll(&p, 1, 10);
        } else {
            return false;
        }
    }
    return done == n;
}

void BtlSim::State::Send(std::vector<uint8_t> bytes, bool reply)
{
    if (bytes.empty()) return;
    {
        std::lock_guard<std::mutex> g(lock);
        if (reply && faults.drop_reply > 0) {
            faults.drop_reply--;
            return;
        }
        if (reply && bytes.size() > 1 && faults.cut_reply > 0) {
            faults.cut_reply--;
            bytes.pop_back();
        }
        if (reply && bytes.size() > 1 && faults.bad_checksum > 0) {
            faults.bad_checksum--;
            bytes[bytes.size() - 2] ^= 0x5A;
        }
    }
    Trace('>', bytes.data(), bytes.size());
    if (config.baud == 0) {
        std::this_thread::sleep_until(Delivered(Clock::now()));
        WriteAll(bytes.data(), bytes.size());
        if (reply) reply_end = Clock::now();
        return;
    }
    // Each byte reaches the far end when the wire would have carried it; in
    // pieces of about 2 ms of line time, so a fast rate does not cost a
    // wake-up per byte while a slow one still trickles byte by byte.
    const size_t piece = std::max<size_t>(1, config.baud / 11 / 500);
    auto now = Clock::now();
    if (line_free < now) line_free = now;
    for (size_t at = 0; at < bytes.size() && !stop.load(); at += piece) {
        const size_t n = std::min(piece, bytes.size() - at);
        line_free += Wire(n);
        std::this_thread::sleep_until(Delivered(line_free));
        if (!WriteAll(bytes.data() + at, n)) return;
    }
    if (reply) reply_end = Clock::now();
}

void BtlSim::State::Serve()
{
    std::vector<uint8_t> in;
    Clock::time_point first_byte{};
    // A chattering port's next byte and when it is due.
    static const uint8_t kChatter[] = {BTL_ACK, 'k', BTL_FRAME_START, 0x00, BTL_FRAME_END, BTL_ACK, 0x55};
    size_t chatter_at = 0;
    Clock::time_point chatter_due = Clock::now();
    while (!stop.load()) {
        uint32_t chatter_ms;
        {
            std::lock_guard<std::mutex> g(lock);
            chatter_ms = Chattering() ? faults.chatter_ms : 0;
        }
        int wait_ms = 100;
        if (chatter_ms > 0) {
            const auto now = Clock::now();
            if (now >= chatter_due) {
                Send({kChatter[chatter_at++ % sizeof kChatter]});
                chatter_due = Clock::now() + std::chrono::milliseconds(chatter_ms);
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(chatter_due - Clock::now()).count();
            wait_ms = static_cast<int>(std::clamp<long long>(left, 1, 100));
        }
        wait_ms = std::min(wait_ms, Unsolicited());
        pollfd p[2] = {{master, POLLIN, 0}, {wake[0], POLLIN, 0}};
        int r = ::poll(p, 2, wait_ms);
        if (r < 0 && errno != EINTR) break;
        if (p[1].revents) break;
        if (!(p[0].revents & POLLIN)) continue;
        uint8_t buf[1024];
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) continue;
        if (in.empty()) {
            first_byte = Clock::now();
            // The host's turn: from the last byte of an answer to the first
            // of the next request.
            if (reply_end != Clock::time_point{}) {
                std::lock_guard<std::mutex> g(lock);
                stats.turnaround_us.push_back(static_cast<uint32_t>(
                    std::chrono::duration_cast<std::chrono::microseconds>(first_byte - reply_end).count()));
                reply_end = Clock::time_point{};
            }
        }
        bool silent;
        {
            std::lock_guard<std::mutex> g(lock);
            silent = faults.silent || Chattering();
        }
        in.insert(in.end(), buf, buf + n);
        // Take every complete frame; resynchronise on the start byte.
        for (;;) {
            size_t skip = 0;
            while (skip < in.size() && in[skip] != BTL_FRAME_START) ++skip;
            in.erase(in.begin(), in.begin() + static_cast<long>(skip));
            if (in.size() < BTL_HEADER_SIZE) break;
            const size_t len = in[BTL_LENGTH_OFFSET], size = len + BTL_FRAME_OVERHEAD;
            if (in.size() < size) break;
            unsigned sum = in[BTL_COMMAND_OFFSET];
            for (size_t i = 0; i < len; ++i) sum += in[BTL_DATA_OFFSET + i];
            const bool good = in[2] == len && in[3] == BTL_FRAME_START &&
                              in[BTL_DATA_OFFSET + len] == static_cast<uint8_t>(sum) &&
                              in[BTL_DATA_OFFSET + len + 1] == BTL_FRAME_END;
            if (!good) {
                std::lock_guard<std::mutex> g(lock);
                stats.bad_requests++;
                // A sound header spans the whole frame: drop it all, so that
                // its inner bytes are not taken for a new start.
                const bool header = in[2] == len && in[3] == BTL_FRAME_START;
                in.erase(in.begin(), in.begin() + static_cast<long>(header ? size : 1));
                continue;
            }
            // The request has arrived when its last byte would have.
            std::this_thread::sleep_until(first_byte + Wire(size));
            first_byte = Clock::now();
            Trace('<', in.data(), size);
            const uint8_t code = in[BTL_COMMAND_OFFSET];
            if (silent) {
                // Heard and counted, never answered, nothing done.
                std::lock_guard<std::mutex> g(lock);
                stats.requests[code & 15]++;
                in.erase(in.begin(), in.begin() + static_cast<long>(size));
                continue;
            }
            std::vector<uint8_t> inject;
            if (Arrive(code, &inject)) {
                Send(std::move(inject), false);
                in.erase(in.begin(), in.begin() + static_cast<long>(size));
                continue;
            }
            BtlSimReply reply = Handle(in.data(), size);
            in.erase(in.begin(), in.begin() + static_cast<long>(size));
            Send(std::move(inject), false);
            uint32_t late = 0;
            {
                std::lock_guard<std::mutex> g(lock);
                if (faults.late_count > 0) {
                    faults.late_count--;
                    late = faults.late_ms;
                }
                // Handle counted this request already.
                for (auto it = faults.stalls.begin(); it != faults.stalls.end(); ++it) {
                    if (it->command == code && stats.requests[code & 15] - 1 == it->request) {
                        late += it->ms;
                        faults.stalls.erase(it);
                        break;
                    }
                }
            }
            if (late) std::this_thread::sleep_for(std::chrono::milliseconds(late));
            bool twice = false;
            {
                std::lock_guard<std::mutex> g(lock);
                if (faults.double_reply > 0 && (!reply.ack.empty() || !reply.frame.empty())) {
                    faults.double_reply--;
                    twice = true;
                }
            }
            for (int copy = 0; copy < (twice ? 2 : 1); ++copy) {
                Send(reply.ack);
                if (!reply.frame.empty()) {
                    if (reply.work_ms) std::this_thread::sleep_for(std::chrono::milliseconds(reply.work_ms));
                    Send(reply.frame);
                }
            }
            if (Answered(code)) {
                Unplug();
                return;
            }
        }
        // What is left is the start of a request still on its way, or of
        // one whose sender stopped in the middle.
        std::lock_guard<std::mutex> g(lock);
        stats.pending = static_cast<int>(in.size());
    }
}

bool BtlSim::State::Picks(const BtlSimPick& pick, uint8_t code) const
{
    if (pick.request < 0) return false;
    if (pick.command >= 0) return pick.command == code && stats.requests[code & 15] == pick.request;
    int all = 0;
    for (int n : stats.requests) all += n;
    return all == pick.request;
}

void BtlSim::State::HoldCounted()
{
    noise_running = false;
    stray_running = false;
    if (faults.counted_from.request < 0) return;
    held = faults;
    faults.refuse_password = faults.bad_checksum = faults.wrong_crc = 0;
    faults.frame_instead_of_ack = faults.drop_reply = faults.cut_reply = faults.double_reply = 0;
    faults.late_count = 0;
}

void BtlSim::State::ReleaseCounted()
{
    faults.refuse_password = held.refuse_password;
    faults.bad_checksum = held.bad_checksum;
    faults.wrong_crc = held.wrong_crc;
    faults.frame_instead_of_ack = held.frame_instead_of_ack;
    faults.drop_reply = held.drop_reply;
    faults.cut_reply = held.cut_reply;
    faults.double_reply = held.double_reply;
    faults.late_count = held.late_count;
    faults.counted_from = BtlSimPick{-1, -1};
}

void BtlSim::State::StartStray(uint8_t code)
{
    if (code != BTL_CMD_PROGRAM || faults.stray_ack_count <= 0 || stray_running) return;
    if (stats.requests[BTL_CMD_PROGRAM] - 1 != faults.stray_ack_after) return;
    stray_running = true;
    stray_due = Clock::now() + std::chrono::milliseconds(faults.stray_ack_ms);
}

bool BtlSim::State::Arrive(uint8_t code, std::vector<uint8_t>* inject)
{
    std::lock_guard<std::mutex> g(lock);
    if (Picks(faults.counted_from, code)) ReleaseCounted();
    for (auto it = faults.injections.begin(); it != faults.injections.end();) {
        if (Picks(it->at, code)) {
            inject->insert(inject->end(), it->bytes.begin(), it->bytes.end());
            it = faults.injections.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = faults.ignores.begin(); it != faults.ignores.end(); ++it) {
        if (Picks(*it, code)) {
            faults.ignores.erase(it);
            stats.requests[code & 15]++;
            stats.ignored++;
            StartStray(code);
            return true;
        }
    }
    return false;
}

bool BtlSim::State::Answered(uint8_t code)
{
    std::lock_guard<std::mutex> g(lock);
    StartStray(code);
    return faults.unplug_after_blocks >= 0 && stats.blocks >= faults.unplug_after_blocks;
}

int BtlSim::State::Unsolicited()
{
    // Noise holds the bytes a reply is made of, so that a reader that
    // trusts them alone is misled.
    static const uint8_t kNoise[] = {BTL_ACK, 0x3C, BTL_FRAME_START, BTL_ACK, BTL_FRAME_END, 0xFF,
                                     0x80,    0x00, BTL_ACK,         0xA5};
    std::vector<uint8_t> due;
    long long next = 100;
    const auto now = Clock::now();
    auto until = [&now](Clock::time_point t) -> long long {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count() + 1;
    };
    {
        std::lock_guard<std::mutex> g(lock);
        if (faults.noise_ms > 0 &&
            (faults.noise_after_blocks < 0 || stats.blocks >= faults.noise_after_blocks)) {
            const auto every = std::chrono::milliseconds(faults.noise_ms);
            if (!noise_running) {
                noise_running = true;
                noise_due = now + every;
            }
            if (now >= noise_due) {
                due.push_back(kNoise[noise_at++ % sizeof kNoise]);
                noise_due = now + every;
            }
            next = std::min(next, until(noise_due));
        }
        if (stray_running && faults.stray_ack_count > 0) {
            if (now >= stray_due) {
                due.push_back(BTL_ACK);
                faults.stray_ack_count--;
                stray_due += std::chrono::milliseconds(faults.stray_ack_ms);
            }
            if (faults.stray_ack_count > 0) next = std::min(next, until(stray_due));
        }
    }
    Send(std::move(due), false);
    return static_cast<int>(std::clamp<long long>(next, 1, 100));
}

void BtlSim::State::Unplug()
{
    // The last answer reaches the far end first (a quarter second at most):
    // the cable goes after it, and the far end reads it before the hang-up,
    // which drops what it has not read. A pty hands written bytes on a
    // moment later, so the queue is looked at only after a pause.
    for (int i = 0; i < 25 && slave_hold >= 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        int queued = 0;
        if (i >= 1 && (::ioctl(slave_hold, FIONREAD, &queued) != 0 || queued == 0)) break;
    }
    // The name goes before the line, as a device node does: whoever sees
    // the hang-up finds it gone.
    if (!link.empty()) ::unlink(link.c_str());
    link.clear();
    {
        std::lock_guard<std::mutex> g(lock);
        stats.unplugged = true;
    }
    if (slave_hold >= 0) ::close(slave_hold);
    slave_hold = -1;
    ::close(master);
    master = -1;
}

BtlSim::BtlSim(const BtlSimConfig& config) : state_(new State)
{
    state_->config = config;
    for (int r = 0; r < 2; ++r) {
        uint32_t len = config.range_length[r];
        if (len > kMaxRange) len = kMaxRange;
        state_->config.range_length[r] = len;
        state_->flash[r].assign(len, 0xFF);
    }
    // Names must leave room for the rest of the identity frame (255 data bytes).
    auto& c = state_->config;
    if (c.cpu.size() > 255) c.cpu.resize(255);
    if (c.app.size() > 255) c.app.resize(255);
    while (c.cpu.size() + c.app.size() > 255 - 23) {
        if (c.app.size() >= c.cpu.size())
            c.app.pop_back();
        else
            c.cpu.pop_back();
    }
}

BtlSim::~BtlSim() { Stop(); }

int BtlSim::Start(const std::string& link)
{
    State& s = *state_;
    s.start_error.clear();
    if (s.master >= 0) return 1;
    auto fail = [&s](const std::string& what) {
        s.start_error = what + ": " + std::strerror(errno);
        return 1;
    };
    s.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (s.master < 0) return fail("cannot open a pty");
    char name[128];
    if (::grantpt(s.master) != 0 || ::unlockpt(s.master) != 0 ||
        ::ptsname_r(s.master, name, sizeof name) != 0) {
        const int error = errno;
        ::close(s.master);
        s.master = -1;
        errno = error;
        return fail("cannot set up the pty");
    }
    s.slave_path = name;
    s.slave_hold = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s.slave_hold >= 0) {
        termios t{};
        if (::tcgetattr(s.slave_hold, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(s.slave_hold, TCSANOW, &t);
        }
    }
    if (::pipe2(s.wake, O_CLOEXEC) != 0) {
        const int error = errno;
        Stop();
        errno = error;
        return fail("cannot make a pipe");
    }
    if (!link.empty()) {
        ::unlink(link.c_str());
        if (::symlink(name, link.c_str()) != 0) {
            const int error = errno;
            Stop();
            errno = error;
            return fail("cannot make the link " + link);
        }
        s.link = link;
    }
    if (!s.config.trace.empty()) s.trace = std::fopen(s.config.trace.c_str(), "w");
    s.stop = false;
    s.thread = std::thread([&s] { s.Serve(); });
    return 0;
}

const std::string& BtlSim::StartError() const { return state_->start_error; }

void BtlSim::Stop()
{
    State& s = *state_;
    s.stop = true;
    if (s.wake[1] >= 0) {
        char c = 1;
        ssize_t ignored = ::write(s.wake[1], &c, 1);
        (void)ignored;
    }
    if (s.thread.joinable()) s.thread.join();
    if (s.trace) {
        std::fclose(s.trace);
        s.trace = nullptr;
    }
    for (int* fd : {&s.master, &s.slave_hold, &s.wake[0], &s.wake[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    if (!s.link.empty()) {
        ::unlink(s.link.c_str());
        s.link.clear();
    }
}

const std::string& BtlSim::SlavePath() const { return state_->slave_path; }

void BtlSim::SetFaults(const BtlSimFaults& faults)
{
    std::lock_guard<std::mutex> g(state_->lock);
    state_->faults = faults;
    state_->HoldCounted();
}
BtlSimFaults BtlSim::Faults() const
{
    std::lock_guard<std::mutex> g(state_->lock);
    return state_->faults;
}
BtlSimStats BtlSim::Stats() const
{
    std::lock_guard<std::mutex> g(state_->lock);
    return state_->stats;
}
void BtlSim::ResetStats()
{
    std::lock_guard<std::mutex> g(state_->lock);
    state_->stats = BtlSimStats{};
    state_->program_blocks = -1;
}

void BtlSim::Load(uint32_t address, const uint8_t* bytes, uint32_t count)
{
    std::lock_guard<std::mutex> g(state_->lock);
    for (uint32_t i = 0; i < count; ++i)
        if (uint8_t* c = state_->Cell(address + i)) *c = bytes[i];
}
uint8_t BtlSim::Peek(uint32_t address) const
{
    std::lock_guard<std::mutex> g(state_->lock);
    return state_->PeekLocked(address);
}
uint16_t BtlSim::RangesCrc() const
{
    std::lock_guard<std::mutex> g(state_->lock);
    uint16_t crc = 0xFFFF;
    for (int r = 0; r < 2; ++r) BTL_Crc16Update(&crc, state_->flash[r].data(), state_->flash[r].size());
    return crc;
}

namespace {
uint64_t DumpEnd(const BtlSimConfig& c)
{
    uint64_t end = static_cast<uint64_t>(c.range_start[0]) + c.range_length[0];
    if (c.range_length[1] != 0) {
        uint64_t e2 = static_cast<uint64_t>(c.range_start[1]) + c.range_length[1];
        if (e2 > end) end = e2;
    }
    return end;
}
}   // namespace

std::vector<uint8_t> BtlSim::Dump() const
{
    std::lock_guard<std::mutex> g(state_->lock);
    const auto& c = state_->config;
    std::vector<uint8_t> out;
    for (uint64_t a = c.range_start[0]; a < DumpEnd(c); ++a)
        out.push_back(state_->PeekLocked(static_cast<uint32_t>(a)));
    return out;
}

int BtlSim::DumpToFile(const std::string& path) const
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 1;
    std::lock_guard<std::mutex> g(state_->lock);
    const auto& c = state_->config;
    int rc = 0;
    for (uint64_t a = c.range_start[0]; a < DumpEnd(c) && rc == 0; ++a)
        if (std::fputc(state_->PeekLocked(static_cast<uint32_t>(a)), f) == EOF) rc = 1;
    if (std::fclose(f) != 0) rc = 1;
    return rc;
}
