#pragma once
// Bootloader simulator: plays the instrument's bootloader on a pty, as a
// library for native tests and inside the program btlsim. It serves on its
// own thread; every public call is safe from any thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct BtlSimConfig {
    std::string password;     // empty: an empty password is accepted
    uint32_t version = 112;   // times 100
    std::string cpu = "RX62N";
    std::string app = "KALUNA";
    uint32_t range_start[2] = {0x1000, 0};
    uint32_t range_length[2] = {0x1000, 0};   // range 2 length 0: none
    uint32_t baud = 0;                        // 0: no pacing; else 11 bit times per byte both ways
    uint32_t clear_ms = 50;                   // time a clear takes
    uint32_t crc_ms = 10;                     // time a CRC takes
    uint32_t blank_ms = 10;                   // time a check blank takes
    std::string trace;                        // non-empty: every request and reply, one hex line each
    uint32_t reply_slice_ms = 0;              // > 0: replies reach the host at the end of such slices
};

// A target busy for a while: before it answers request number `request`
// (from 0, every request counts, resends too) of command `command`, it waits
// `ms`; requests that arrive meanwhile are answered afterwards, in order.
// Each stall is used once; several play a request and its copy apart.
struct BtlSimStall {
    int command = -1;
    int request = 0;
    uint32_t ms = 0;
};

// Request `request` (from 0, resends count) of command `command`, or of
// every request when `command` is -1.
struct BtlSimPick {
    int command = -1;
    int request = 0;
};

// Bytes sent, as they are, before the reply to a picked request: a frame
// nobody asked for, such as a memory frame shaped like an identity.
struct BtlSimInjection {
    BtlSimPick at;
    std::vector<uint8_t> bytes;
};

// Faults, set at any time; counters count down as they are used.
struct BtlSimFaults {
    bool silent = false;             // read and ignore everything
    int refuse_password = 0;         // next N connects refused whatever the password
    int bad_checksum = 0;            // next N reply frames with a wrong checksum
    int wrong_crc = 0;               // next N CRC results differ from the memory's CRC
    int frame_instead_of_ack = 0;    // next N acknowledges replaced by an error frame
    int drop_reply = 0;              // next N replies (ack or frame) not sent
    int cut_reply = 0;               // next N frames sent without their last byte
    int double_reply = 0;            // next N replies sent twice (an answer nobody asked for)
    uint32_t late_ms = 0;            // delay before the next reply ...
    int late_count = 0;              // ... for this many replies
    int write_error_at_block = -1;   // block number (from 0, a resend keeps its number): every
                                     // request for it is answered with an error frame
    uint32_t write_error_value = 0xA5;
    int disconnect_after_blocks = -1;   // silent after this many program blocks
    bool force_not_blank = false;       // clear and check blank report the first range byte
    // >= 0: a flash cell at this address that does not take its writes (it
    // keeps what it held) while the bootloader acknowledges them and computes
    // its CRC over what it was sent: only reading the memory shows it.
    int64_t weak_cell = -1;
    std::vector<BtlSimStall> stalls;
    // > 0: a port that chatters: a byte every `chatter_ms` (a rotating
    // pattern that holds the acknowledge and the frame bytes) and never an
    // answer; requests are still counted and traced.
    uint32_t chatter_ms = 0;
    int chatter_after_blocks = -1;   // >= 0: the chatter starts after this many program blocks

    // Requests the target never takes in: no answer and nothing done (they
    // are still counted and traced), unlike drop_reply, which does the work.
    // Each is used once.
    std::vector<BtlSimPick> ignores;
    // > 0: a noisy line: a byte every `noise_ms` (the acknowledge, the frame
    // bytes and others) while the target still answers every request.
    uint32_t noise_ms = 0;
    int noise_after_blocks = -1;   // >= 0: the noise starts after this many program blocks
    // Lone acknowledge bytes: `stray_ack_count` of them, the first
    // `stray_ack_ms` after program request `stray_ack_after` (from 0,
    // resends count) was answered, or arrived when it got no answer; then
    // `stray_ack_ms` apart.
    uint32_t stray_ack_ms = 0;
    int stray_ack_count = 0;
    int stray_ack_after = 0;
    std::vector<BtlSimInjection> injections;   // each used once
    // >= 0: a flash cell of an ECC line: a second write to it without an
    // erase between leaves one bit flipped, and the write is acknowledged.
    int64_t ecc_cell = -1;
    // >= 0: after this many program blocks (the last one answered) the pty
    // goes away, as a cable pulled out: the master is closed, the link removed.
    int unplug_after_blocks = -1;
    // A pick: the counted faults (refuse_password, bad_checksum, wrong_crc,
    // frame_instead_of_ack, drop_reply, cut_reply, double_reply, late_count)
    // hold still until the picked request arrives, and begin with it.
    BtlSimPick counted_from{-1, -1};
};

struct BtlSimStats {
    int requests[16] = {};                            // requests received, by command code
    int bad_requests = 0;                             // frames with a wrong checksum or shape
    int pending = 0;                                  // bytes received that do not make a whole frame yet
    int blocks = 0;                                   // program blocks written
    bool valid = false;                               // make valid received after the last clear
    bool started = false;                             // start application received
    std::vector<std::vector<uint8_t>> crc_requests;   // data of each get-CRC request
    // From the last byte of a reply to the first byte of the next request
    // (microseconds): what the host takes to turn round, apart from the line.
    std::vector<uint32_t> turnaround_us;
    int ignored = 0;          // requests ignored on command
    bool unplugged = false;   // the pty went away (unplug_after_blocks)
};

class BtlSim {
public:
    explicit BtlSim(const BtlSimConfig& config);
    ~BtlSim();
    BtlSim(const BtlSim&) = delete;
    BtlSim& operator=(const BtlSim&) = delete;

    // Creates the pty and starts serving. 0 on success; the slave's path in
    // SlavePath(). `link` non-empty: also a symlink to the slave there.
    int Start(const std::string& link = std::string());
    // Why the last Start failed: what it could not do, and the system's reason.
    const std::string& StartError() const;
    void Stop();
    const std::string& SlavePath() const;

    void SetFaults(const BtlSimFaults& faults);
    BtlSimFaults Faults() const;
    BtlSimStats Stats() const;
    void ResetStats();

    // Flash contents (0xFF where erased) inside the ranges.
    void Load(uint32_t address, const uint8_t* bytes, uint32_t count);
    uint8_t Peek(uint32_t address) const;
    // CRC-16 from 0xFFFF over range 1 and then range 2.
    uint16_t RangesCrc() const;
    // Every address from the start of range 1 to the end of the last range.
    std::vector<uint8_t> Dump() const;
    // Writes Dump() to a file; 0 on success.
    int DumpToFile(const std::string& path) const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// The reply a request frame gets, for tests of single exchanges and for the
// serving loop. `request` is a whole frame.
struct BtlSimReply {
    std::vector<uint8_t> ack;     // 0 or 1 byte
    uint32_t work_ms = 0;         // time between the acknowledge and the frame
    std::vector<uint8_t> frame;   // empty: no frame
};

// Builds a reply frame with command code `code` and `data`.
std::vector<uint8_t> BTLSIM_Frame(uint8_t code, const std::vector<uint8_t>& data);
