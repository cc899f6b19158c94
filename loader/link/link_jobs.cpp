#include "link/link_jobs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Error frame of a refused block, as the program exchange leaves it: the
// frame's bytes 1 to 6 at offsets 0 to 5, its data from offset 6 on.
constexpr uint32_t kErrorData = BTL_HEADER_SIZE - 1;
constexpr uint32_t kChunkMax = BTL_MAX_READ_COUNT;

bool Cancelled(const LinkJobOps& ops)
{
    return ops.cancel && ops.cancel->load(std::memory_order_acquire) != 0;
}

// An exchange failed: because the link was told to stop, or by the target.
uint8_t FailedExchange(const LinkJobOps& ops, uint8_t result)
{
    return ops.aborted && ops.aborted() ? static_cast<uint8_t>(LINK_RESULT_CANCELLED) : result;
}

void Range(const LinkJobOps& ops, int32_t lo, int32_t hi)
{
    if (ops.set_range) ops.set_range(lo, hi);
}

void Pos(const LinkJobOps& ops, int32_t pos)
{
    if (ops.set_pos) ops.set_pos(pos);
}

// What the exchange just made confirmed, for the proof at the job's end.
void Note(const LinkJobOps& ops, uint32_t address, uint32_t count)
{
    if (ops.trail) ops.trail->push_back({address, count, ops.last_exchange ? ops.last_exchange() : 0});
}

// The image's extent, or false (job result error) when it cannot be read.
bool Extent(LinkJobState& job, const LinkJobOps& ops, uint32_t* lowest, uint32_t* highest, uint32_t* count)
{
    if (ops.extent(ops.image, lowest, highest, count) != 0) {
        job.result = LINK_RESULT_ERROR;
        return false;
    }
    return true;
}

// The first of `n` target bytes in a memory frame that differs from `chunk`; n when none.
uint32_t FirstDifference(const uint8_t* reply, const uint8_t* chunk, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        if (reply[BTL_READ_DATA_OFFSET + i] != chunk[i]) return i;
    return n;
}

// Reads `n` target bytes at job.address and compares them with `chunk`.
// Returns false when the job ended (exchange failed or a difference).
bool ReadAndCompare(LinkJobState& job, const LinkJobOps& ops, uint8_t* reply, const uint8_t* chunk,
                    uint32_t n)
{
    if (ops.read_mem(job.address, n, reply) != 0) {
        job.result = FailedExchange(ops, LINK_RESULT_ERROR);
        return false;
    }
    Note(ops, job.address, n);
    uint32_t differs = FirstDifference(reply, chunk, n);
    if (differs < n && ops.bring_in_step) {
        // One glitch of the line (a late copy of an earlier read taken for
        // this one) must not fail a target that holds its bytes: with the
        // line in step the chunk is read once more, and that reading counts.
        if (ops.bring_in_step() != 0 || ops.read_mem(job.address, n, reply) != 0) {
            job.result = FailedExchange(ops, LINK_RESULT_ERROR);
            return false;
        }
        Note(ops, job.address, n);
        differs = FirstDifference(reply, chunk, n);
    }
    if (differs < n) {
        job.address += differs;
        job.value = reply[BTL_READ_DATA_OFFSET + differs];
        job.said = LINK_SAID_HOLDS;
        job.result = LINK_RESULT_FAILED;
        return false;
    }
    job.address += n;
    job.count -= static_cast<int32_t>(n);
    return true;
}

// What a verify does next with the chunk it is filling at job.address.
struct VerifyStep {
    enum { append, compare, skip, end, unreadable } what;
    uint8_t value = 0;   // append: the expected byte at job.address + len
};

// The loop both verifies share: fill a chunk of up to 120 expected bytes as
// `next` says, read the target's bytes there and compare, until the count
// is done, a difference or a failed read ends the job, or the user cancels.
template <class Next> void VerifyLoop(LinkJobState& job, const LinkJobOps& ops, uint8_t* reply, Next next)
{
    Range(ops, 0, job.count);
    int32_t requested = 0;
    int32_t shown = 0;
    uint8_t chunk[kChunkMax];
    uint32_t len = 0;
    if (job.count <= 0) return;
    for (;;) {
        if (shown != requested) {
            Pos(ops, requested);
            shown = requested;
        }
        const VerifyStep step = next(len);
        switch (step.what) {
        case VerifyStep::append:
            chunk[len++] = step.value;
            break;
        case VerifyStep::compare:
            requested += static_cast<int32_t>(len);
            if (!ReadAndCompare(job, ops, reply, chunk, len)) return;
            len = 0;
            break;
        case VerifyStep::skip:
            ++job.address;
            break;
        case VerifyStep::end:
            return;
        case VerifyStep::unreadable:
            job.result = LINK_RESULT_ERROR;
            return;
        }
        if (Cancelled(ops)) {
            job.result = LINK_RESULT_CANCELLED;
            return;
        }
        if (job.count <= 0) return;
    }
}

}   // namespace

void LINK_BlockReset(LinkBlock& block)
{
    block.open = false;
    block.base = 0;
    block.last_offset = 0;
    std::memset(block.buffer, 0xFF, sizeof block.buffer);
}

int LINK_BlockFlush(LinkBlock& block, LinkJobState& job, const LinkJobOps& ops, uint8_t* reply)
{
    if (!block.open) return 1;
    uint32_t n = (block.last_offset + 4) & ~3u;
    const int rc = ops.send_block(block.base, block.buffer, n, reply);
    if (rc == 0) {
        Note(ops, block.base, n);
        block.open = false;
        return 0;
    }
    job.result = FailedExchange(ops, LINK_RESULT_FAILED);
    if (rc == BTL_REFUSED) {
        job.address = BTL_ReadU32(reply + kErrorData + BTL_ERROR_ADDRESS_DATA);
        job.value = reply[kErrorData + BTL_ERROR_VALUE_DATA];
        job.said = LINK_SAID_REFUSED;
    } else {
        // The target said nothing: the block is what failed, and there is no
        // value to tell (whatever the buffer held answered something else).
        job.address = block.base;
        job.value = 0;
        job.said = LINK_SAID_UNANSWERED;
    }
    return 1;
}

int LINK_BlockAdd(LinkBlock& block, uint32_t address, uint8_t value, LinkJobState& job, const LinkJobOps& ops,
                  uint8_t* reply)
{
    if (block.open && address - block.base >= BTL_MAX_PROGRAM_DATA) {
        if (LINK_BlockFlush(block, job, ops, reply) != 0) return 1;
    }
    if (!block.open) {
        std::memset(block.buffer, 0xFF, sizeof block.buffer);
        block.base = address & ~3u;
        block.open = true;
    }
    uint32_t offset = address - block.base;
    block.buffer[offset] = value;
    block.last_offset = offset;
    return 0;
}

LinkRanges LINK_RangesOf(const BtlIdentity& id)
{
    LinkRanges r;
    for (int i = 0; i < 2; ++i) {
        r.start[i] = id.range_start[i];
        r.length[i] = id.range_length[i];
    }
    return r;
}

LinkFit LINK_CheckFit(const LinkJobOps& ops, const LinkRanges& ranges, uint32_t* first)
{
    uint32_t lowest = 0, highest = 0, count = 0;
    if (ops.extent(ops.image, &lowest, &highest, &count) != 0) return LINK_FIT_UNREADABLE;
    if (count == 0) return LINK_FIT_EMPTY;
    const uint64_t end1 = static_cast<uint64_t>(ranges.start[0]) + ranges.length[0];
    if (ranges.length[1] != 0 && end1 < ranges.start[1]) {
        uint32_t at = 0;
        const int rc = ops.first_data(ops.image, static_cast<uint32_t>(end1), ranges.start[1] - 1, &at);
        if (rc < 0) return LINK_FIT_UNREADABLE;
        if (rc > 0) {
            *first = at;
            return LINK_FIT_GAP;
        }
    }
    // Outside both ranges: below the lower one, above the higher one, and
    // between them when range 2 lies below range 1.
    struct Span {
        uint64_t low, high;
    } spans[3];
    int n = 0;
    uint64_t lo = ranges.start[0], hi = end1;
    if (ranges.length[1] != 0) {
        const uint64_t s2 = ranges.start[1], e2 = s2 + ranges.length[1];
        if (s2 < lo) {
            if (e2 < lo) spans[n++] = {e2, lo - 1};
            lo = s2;
        }
        hi = std::max(hi, e2);
    }
    if (lo > 0) spans[n++] = {0, lo - 1};
    if (hi <= 0xFFFFFFFFull) spans[n++] = {hi, 0xFFFFFFFFull};
    bool outside = false;
    uint32_t lowest_out = 0;
    for (int i = 0; i < n; ++i) {
        uint32_t at = 0;
        const int rc = ops.first_data(ops.image, static_cast<uint32_t>(spans[i].low),
                                      static_cast<uint32_t>(spans[i].high), &at);
        if (rc < 0) return LINK_FIT_UNREADABLE;
        if (rc > 0 && (!outside || at < lowest_out)) {
            outside = true;
            lowest_out = at;
        }
    }
    if (!outside) return LINK_FIT_OK;
    *first = lowest_out;
    return LINK_FIT_OUTSIDE;
}

std::string LINK_FitText(LinkFit fit, uint32_t first, const LinkRanges& ranges)
{
    char text[200];
    char span[80];
    if (ranges.length[1] != 0)
        std::snprintf(span, sizeof span, "%X-%X and %X-%X", ranges.start[0],
                      ranges.start[0] + ranges.length[0] - 1, ranges.start[1],
                      ranges.start[1] + ranges.length[1] - 1);
    else
        std::snprintf(span, sizeof span, "%X-%X", ranges.start[0], ranges.start[0] + ranges.length[0] - 1);
    switch (fit) {
    case LINK_FIT_OK:
        return std::string();
    case LINK_FIT_EMPTY:
        return "No data to program";
    case LINK_FIT_GAP:
        std::snprintf(text, sizeof text, "Data at %X lies between the application ranges %s", first, span);
        return text;
    case LINK_FIT_OUTSIDE:
        std::snprintf(text, sizeof text, "Data at %X lies outside the application range%s %s", first,
                      ranges.length[1] != 0 ? "s" : "", span);
        return text;
    case LINK_FIT_UNREADABLE:
        break;
    }
    return "The data could not be read";
}

void LINK_JobProgram(LinkJobState& job, LinkBlock& block, const LinkRanges& ranges, const LinkJobOps& ops,
                     uint8_t* reply)
{
    // A block left open by an earlier failed job must never reach the target.
    LINK_BlockReset(block);
    uint32_t lowest = 0, highest = 0, count = 0;
    if (!Extent(job, ops, &lowest, &highest, &count)) return;
    job.address = lowest;
    job.count = static_cast<int32_t>(count);
    Range(ops, 0, job.count);
    // What the walk would skip (the bytes between the ranges) or an image with
    // nothing to send fails before a single block goes out: the target must
    // not be left half programmed for data it can never get.
    uint32_t first = 0;
    const LinkFit fit = LINK_CheckFit(ops, ranges, &first);
    if (fit == LINK_FIT_UNREADABLE) {
        job.result = LINK_RESULT_ERROR;
        return;
    }
    if (fit == LINK_FIT_EMPTY || fit == LINK_FIT_GAP) {
        job.result = LINK_RESULT_FAILED;
        job.refused_fit = static_cast<uint8_t>(fit);
        job.address = fit == LINK_FIT_GAP ? first : 0;
        job.value = 0;
        return;
    }
    const uint64_t end1 = static_cast<uint64_t>(ranges.start[0]) + ranges.length[0];
    int32_t done = 0;
    int32_t mark = 0;
    // The walk position in 64 bits: it never wraps at 2^32.
    uint64_t at = job.address;
    while (job.count > 0) {
        if (at > highest) break;
        if (done > mark) {
            Pos(ops, done);
            mark = done + 128;
        }
        if (ranges.length[1] != 0 && at >= end1 && at < ranges.start[1]) at = ranges.start[1];
        job.address = static_cast<uint32_t>(at);
        if (at > highest) break;
        int v = ops.get_byte(ops.image, job.address);
        if (v == LINK_BYTE_UNREADABLE) {
            job.result = LINK_RESULT_ERROR;
            break;
        }
        if (v >= 0) {
            if (LINK_BlockAdd(block, job.address, static_cast<uint8_t>(v & 0xFF), job, ops, reply) != 0)
                break;
            --job.count;
            ++done;
        }
        ++at;
        job.address = static_cast<uint32_t>(at);
        if (Cancelled(ops)) {
            job.result = LINK_RESULT_CANCELLED;
            break;
        }
    }
    // The open block goes out at the end, also after a cancel; a block the
    // target refused, or one that was never answered, is not sent once more:
    // the job ends with what it said.
    if (job.result != LINK_RESULT_FAILED && LINK_BlockFlush(block, job, ops, reply) != 0)
        job.result = FailedExchange(ops, LINK_RESULT_FAILED);
    // Every byte was checked to be sendable: none may have stayed behind.
    if (job.result == LINK_RESULT_OK && job.count > 0) job.result = LINK_RESULT_ERROR;
}

void LINK_JobVerifyLoaded(LinkJobState& job, const LinkJobOps& ops, uint8_t* reply)
{
    uint32_t lowest = 0, highest = 0, count = 0;
    if (!Extent(job, ops, &lowest, &highest, &count)) return;
    job.address = lowest;
    job.count = static_cast<int32_t>(count);
    VerifyLoop(job, ops, reply, [&](uint32_t len) -> VerifyStep {
        // The chunk may end at the top of the address space; the read then
        // goes out before the next address would wrap.
        const bool room = static_cast<uint64_t>(job.address) + len <= highest;
        const int v = room ? ops.get_byte(ops.image, job.address + len) : -1;
        if (v == LINK_BYTE_UNREADABLE) return {VerifyStep::unreadable};
        if (v >= 0 && len < kChunkMax) return {VerifyStep::append, static_cast<uint8_t>(v & 0xFF)};
        if (len != 0) return {VerifyStep::compare};
        // Nothing at this address: move on, or stop when nothing is left at
        // or above it (the image shrank under us).
        return {room ? VerifyStep::skip : VerifyStep::end};
    });
}

void LINK_JobVerifyAll(LinkJobState& job, const LinkJobOps& ops, uint8_t* reply)
{
    VerifyLoop(job, ops, reply, [&](uint32_t len) -> VerifyStep {
        if (len >= static_cast<uint32_t>(job.count) || len >= kChunkMax) return {VerifyStep::compare};
        // Addresses without data are expected as erased memory.
        const int v = ops.get_byte(ops.image, job.address + len);
        if (v == LINK_BYTE_UNREADABLE) return {VerifyStep::unreadable};
        return {VerifyStep::append, static_cast<uint8_t>(v < 0 ? 0xFF : (v & 0xFF))};
    });
}

void LINK_JobReadBack(LinkJobState& job, const LinkJobOps& ops, uint8_t* reply)
{
    Range(ops, 0, job.count);
    int32_t requested = 0;
    if (job.count <= 0) return;
    for (;;) {
        Pos(ops, requested);
        uint32_t n =
            job.count < static_cast<int32_t>(kChunkMax) ? static_cast<uint32_t>(job.count) : kChunkMax;
        requested += static_cast<int32_t>(n);
        if (ops.read_mem(job.address, n, reply) != 0) {
            job.result = FailedExchange(ops, LINK_RESULT_ERROR);
            return;
        }
        Note(ops, job.address, n);
        // A chunk the image did not take leaves a hole in what is saved later.
        if (ops.add_bytes(ops.image, job.address, n, reply + BTL_READ_DATA_OFFSET) != 0) {
            job.result = LINK_RESULT_ERROR;
            return;
        }
        job.address += n;
        job.count -= static_cast<int32_t>(n);
        if (Cancelled(ops)) {
            job.result = LINK_RESULT_CANCELLED;
            return;
        }
        if (job.count <= 0) return;
    }
}

namespace {

// The byte a proof expects at `address`, -1 for none to compare: verify all
// expects erased memory where the image has nothing; a program block's 0xFF
// fillers leave whatever the target held there.
int Expected(uint8_t code, const LinkJobOps& ops, uint32_t address)
{
    const int v = ops.get_byte(ops.image, address);
    if (v == LINK_BYTE_UNREADABLE) return v;
    if (v < 0) return code == LINK_JOB_VERIFY_ALL ? 0xFF : -1;
    return v & 0xFF;
}

// Reads one doubtful entry again and compares. 0 holds, else the job's
// result has been set. *erased: every byte read was 0xFF.
int CompareEntry(uint8_t code, const LinkTrailEntry& e, LinkJobState& job, const LinkJobOps& ops,
                 uint8_t* reply, bool* erased)
{
    *erased = true;
    int failed = 0;
    for (uint32_t done = 0; done < e.count;) {
        const uint32_t n = std::min<uint32_t>(e.count - done, kChunkMax);
        const uint32_t at = e.address + done;
        if (ops.read_mem(at, n, reply) != 0) {
            job.result = LINK_RESULT_ERROR;
            return 1;
        }
        job.line.proven_bytes += n;
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t target = reply[BTL_READ_DATA_OFFSET + i];
            if (target != 0xFF) *erased = false;
            const int want = Expected(code, ops, at + i);
            if (want == LINK_BYTE_UNREADABLE) {
                job.result = LINK_RESULT_ERROR;
                return 1;
            }
            if (failed || want < 0 || want == target) continue;
            job.address = at + i;
            job.value = target;
            job.said = LINK_SAID_HOLDS;
            // A read back that reads differently the second time has no
            // bytes it can vouch for; a block or chunk that differs is a
            // difference like any other.
            job.result = code == LINK_JOB_READ_BACK ? LINK_RESULT_ERROR : LINK_RESULT_FAILED;
            failed = 1;
        }
        done += n;
    }
    return failed;
}

int ProveEntry(uint8_t code, const LinkTrailEntry& e, LinkJobState& job, const LinkJobOps& ops,
               uint8_t* reply)
{
    bool erased = false;
    if (CompareEntry(code, e, job, ops, reply, &erased) == 0) return 0;
    // A program block that never reached the flash (its request lost, an
    // acknowledge in its place from elsewhere) left its cells erased: it can
    // be written now without harm, once, and must then read back whole.
    if (code != LINK_JOB_PROGRAM || !erased || job.result != LINK_RESULT_FAILED || !ops.send_block ||
        e.count > BTL_MAX_PROGRAM_DATA)
        return 1;
    uint8_t block[BTL_MAX_PROGRAM_DATA];
    for (uint32_t i = 0; i < e.count; ++i) {
        const int v = ops.get_byte(ops.image, e.address + i);
        if (v == LINK_BYTE_UNREADABLE) {
            job.result = LINK_RESULT_ERROR;
            return 1;
        }
        block[i] = v < 0 ? 0xFF : static_cast<uint8_t>(v & 0xFF);
    }
    if (ops.send_block(e.address, block, e.count, reply) != 0) return 1;
    if (ops.bring_in_step && ops.bring_in_step() != 0) {
        job.result = LINK_RESULT_ERROR;
        return 1;
    }
    job.result = LINK_RESULT_OK;
    job.said = LINK_SAID_NOTHING;
    job.line.rewritten_blocks++;
    return CompareEntry(code, e, job, ops, reply, &erased);
}

}   // namespace

void LINK_JobProve(uint8_t code, uint32_t first_exchange, LinkJobState& job, const LinkJobOps& ops,
                   uint8_t* reply)
{
    if (job.result != LINK_RESULT_OK || !ops.bring_in_step || !ops.take_doubt || !ops.trail) return;
    if (ops.bring_in_step() != 0) {
        // Answers may still be on their way: nothing the job heard is proven.
        job.result = LINK_RESULT_ERROR;
        return;
    }
    uint32_t first = 0, last = 0;
    if (!ops.take_doubt(&first, &last)) return;
    first = std::max(first, first_exchange);
    std::vector<LinkTrailEntry> doubtful;
    for (const LinkTrailEntry& e : *ops.trail)
        if (e.exchange >= first && e.exchange <= last) doubtful.push_back(e);
    job.line.doubtful += static_cast<uint32_t>(doubtful.size());
    for (const LinkTrailEntry& e : doubtful)
        if (ProveEntry(code, e, job, ops, reply) != 0) return;
    // The line must be in step before anything later is believed. The proof's
    // own reads may have been put in doubt by a noisy line: each of them
    // matched what the job expects byte for byte, which no other answer
    // could, so that doubt is spent here.
    if (ops.bring_in_step() != 0) job.result = LINK_RESULT_ERROR;
    ops.take_doubt(&first, &last);
}
