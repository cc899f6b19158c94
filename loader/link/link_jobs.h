#pragma once
// The bodies of the long target jobs (program, verify, read back), written
// over a small table of operations so that they run the same against the
// bootloader and against a fake in the tests. Worker thread only.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "link/btl.h"
#include "link/link_types.h"

// What the line saw during one job, and what the job had to prove because
// of it.
struct LinkLineRecord {
    BtlLineRecord counts;            // requests, resends, dropped input, foreign frames, syncs
    uint32_t doubtful = 0;           // exchanges of the job that the line put in doubt
    uint32_t proven_bytes = 0;       // bytes read back to prove what those exchanges confirmed
    uint32_t rewritten_blocks = 0;   // blocks found erased by the proof and written once more
};

// What the target said where a job failed.
enum LinkSaid : uint8_t {
    LINK_SAID_NOTHING = 0,      // no answer, or nothing from the target: address and value are no news
    LINK_SAID_REFUSED = 1,      // it refused the request at `address` with its error code `value`
    LINK_SAID_HOLDS = 2,        // it holds `value` at `address` (not blank, or not what was written)
    LINK_SAID_UNANSWERED = 3,   // it never acknowledged the block at `address` (no value)
};

// The job variables the worker leaves for the report (written by the worker
// during a job; the GUI reads them after the job code returned to 0).
struct LinkJobState {
    uint32_t address = 0;
    int32_t count = 0;
    int32_t value = 0;
    uint8_t result = 0;
    uint8_t refused_fit = 0;   // LinkFit: a program job refused its image before sending
    uint8_t said = 0;          // LinkSaid: what `address` and `value` of a failed job are
    LinkLineRecord line;
};

// One exchange that confirmed something a job relies on: a program block
// acknowledged, a chunk of memory read. Kept so that the job can prove it
// when the line puts the exchange in doubt.
struct LinkTrailEntry {
    uint32_t address;
    uint32_t count;
    uint32_t exchange;
};

// The block being filled by a program job.
struct LinkBlock {
    bool open = false;
    uint32_t base = 0;                               // multiple of 4
    uint8_t buffer[BTL_MAX_PROGRAM_DATA + 4] = {};   // 0xFF where no byte was stored
    uint32_t last_offset = 0;
};

// What get_byte gives when the image could not be read at all (its lock was
// not had in time): the job ends with an error rather than skip the byte.
constexpr int LINK_BYTE_UNREADABLE = -3;

struct LinkJobOps {
    void* image = nullptr;
    // The byte at an address (bits 0..7; a pending write has bit 8 set), -1
    // when the image has none, LINK_BYTE_UNREADABLE when it could not be read.
    int (*get_byte)(void* image, uint32_t address) = nullptr;
    // Every address get_byte has a value for: 0 and the lowest, the highest
    // and their count (zeros for an empty image), LINK_BYTE_UNREADABLE when
    // the image could not be read.
    int (*extent)(void* image, uint32_t* lowest, uint32_t* highest, uint32_t* count) = nullptr;
    // The first address from low to high (inclusive) with a value: 1 and
    // *at, 0 when none, LINK_BYTE_UNREADABLE when the image could not be read.
    int (*first_data)(void* image, uint32_t low, uint32_t high, uint32_t* at) = nullptr;
    // Read back: stores n bytes in the image; 0 on success.
    int (*add_bytes)(void* image, uint32_t address, uint32_t n, const uint8_t* data) = nullptr;
    // One program request; 0 when acknowledged, BTL_REFUSED when the target
    // refused it (`reply` keeps its error frame), else 1.
    int (*send_block)(uint32_t base, const uint8_t* data, uint32_t n, uint8_t* reply) = nullptr;
    // One read request of n (1..120) bytes; 0 on success, the bytes at
    // reply + BTL_READ_DATA_OFFSET.
    int (*read_mem)(uint32_t address, uint32_t n, uint8_t* reply) = nullptr;
    // Progress (the dialog); may be null.
    void (*set_range)(int32_t minimum, int32_t maximum) = nullptr;
    void (*set_pos)(int32_t position) = nullptr;
    const std::atomic<int>* cancel = nullptr;
    // The link is to stop now (its waits end at once); an exchange that then
    // fails ends the job as cancelled, not as a fault of the target. May be null.
    bool (*aborted)() = nullptr;
    // The line (BTL_LastExchange, BTL_TakeDoubt, BTL_BringInStep); null in
    // fakes without one: nothing is ever in doubt there.
    uint32_t (*last_exchange)() = nullptr;
    bool (*take_doubt)(uint32_t* first, uint32_t* last) = nullptr;
    int (*bring_in_step)() = nullptr;
    // Where the bodies note what each exchange confirmed; null: not kept.
    std::vector<LinkTrailEntry>* trail = nullptr;
};

// Application ranges as the worker knows them from the target.
struct LinkRanges {
    uint32_t start[2] = {0, 0};
    uint32_t length[2] = {0, 0};
};
// The ranges an identity names (range 2 of length 0 when it names none).
LinkRanges LINK_RangesOf(const BtlIdentity& id);

// Block assembler. Add stores one byte, sending the open block first when the
// byte lies 236 or more addresses past its base; 0 on success. Flush sends
// the open block, rounded up to whole 4-byte words; 0 when acknowledged. On a
// refused block both set the job's result to failed with the error frame's
// address and value, and keep the block open.
void LINK_BlockReset(LinkBlock& block);
int LINK_BlockAdd(LinkBlock& block, uint32_t address, uint8_t value, LinkJobState& job, const LinkJobOps& ops,
                  uint8_t* reply);
int LINK_BlockFlush(LinkBlock& block, LinkJobState& job, const LinkJobOps& ops, uint8_t* reply);

// Whether an image can be programmed whole into a target with these ranges.
enum LinkFit {
    LINK_FIT_OK,
    LINK_FIT_EMPTY,        // no byte at all
    LINK_FIT_GAP,          // bytes between range 1 and range 2, which the walk skips
    LINK_FIT_OUTSIDE,      // bytes below or above the ranges (the target decides)
    LINK_FIT_UNREADABLE,   // the image could not be read
};
// The first address that does not fit goes to *first (for GAP and OUTSIDE;
// GAP wins over OUTSIDE when both occur).
LinkFit LINK_CheckFit(const LinkJobOps& ops, const LinkRanges& ranges, uint32_t* first);
// "Data at 1400 lies between the application ranges 1000-13FF and 2000-23FF"
// and the like: what a refusal says. Empty for LINK_FIT_OK.
std::string LINK_FitText(LinkFit fit, uint32_t first, const LinkRanges& ranges);

// Program: walks the image from its lowest address, skipping the addresses
// between range 1 and range 2. An image with bytes there, or with none, is
// refused before anything is sent (result failed, job.address the first
// address): the walk would end without sending them.
void LINK_JobProgram(LinkJobState& job, LinkBlock& block, const LinkRanges& ranges, const LinkJobOps& ops,
                     uint8_t* reply);
void LINK_JobVerifyLoaded(LinkJobState& job, const LinkJobOps& ops, uint8_t* reply);
// job.address and job.count must hold range 1 start and length.
void LINK_JobVerifyAll(LinkJobState& job, const LinkJobOps& ops, uint8_t* reply);
// job.address and job.count must hold the start and the byte count.
void LINK_JobReadBack(LinkJobState& job, const LinkJobOps& ops, uint8_t* reply);

// The end of a program, verify or read back job whose result is a success:
// when its line was disturbed it is brought in step, and every exchange of
// the job from `first_exchange` on that the line put in doubt is proven by
// reading its bytes again (with the line in step, so that no earlier answer
// can stand in for them). A program block that does not hold its bytes, or a
// verify chunk that differs, fails the job with the address and the target's
// byte; a read back chunk that reads differently, a proof read that fails,
// or a line that cannot be brought in step end it with an error.
void LINK_JobProve(uint8_t code, uint32_t first_exchange, LinkJobState& job, const LinkJobOps& ops,
                   uint8_t* reply);
