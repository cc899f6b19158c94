#include "link/btl.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "link/com.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reply frames this short answer other commands (blank results, CRC and
// error frames): a sync read never asks for a length that gives one.
constexpr int kShortFrames = 16;
// Bytes of dropped input kept to tell what it was; more counts as garbage.
constexpr uint32_t kKeptInput = 1024;
// Sync reads tried before the line counts as lost.
constexpr int kSyncTries = 2;
// The least the end of a job looks for an answer still on its way (ms).
constexpr int64_t kEndLook = 20;

// The ledger of the line (see btl.h). Worker thread only, like every
// procedure here.
struct Line {
    BtlLineRecord record;
    uint32_t exchange = 0;        // number of the last exchange begun
    int64_t owed = 0;             // answers of copies that may still come
    std::set<int> owed_lengths;   // frame L that owed answers of reads carry
    bool echo_wait = false;       // the next exchange first watches for them
    bool unexplained = false;     // input came that the ledger cannot explain
    uint32_t window_start = 1;    // first exchange not known to be in step
    uint32_t doubt_first = 0;     // exchanges in doubt (0: none)
    uint32_t doubt_last = 0;
    uint32_t sync_address = 0;
    uint32_t sync_count = 0;   // 0: no sync read possible
    bool syncing = false;
    bool disturbed = false;   // resends or input nobody waited for since the line was last in step
    // The longest a target took to answer, from its request leaving the
    // wire, since the line was last brought in step.
    std::chrono::milliseconds answer_time{0};
    Clock::time_point wire_free{};   // when the request written last has left the wire
    bool (*give_up)() = nullptr;
    uint64_t bytes_heard = 0;   // every byte any read returned
} g_line;

bool GiveUp() { return COM_AbortRequested() || (g_line.give_up && g_line.give_up()); }

uint32_t Read(uint8_t* buffer, uint32_t count, uint32_t timeout_ms)
{
    const uint32_t n = COM_Read(buffer, count, timeout_ms);
    g_line.bytes_heard += n;
    return n;
}

uint8_t Sum(const uint8_t* bytes, int count)
{
    unsigned s = 0;
    for (int i = 0; i < count; ++i) s += bytes[i];
    return static_cast<uint8_t>(s);
}

// Shared tail of both receives: `hdr` points at frame byte 1 (L) of a header
// of frame bytes 1..6, the data goes to `data`.
int ReceiveBody(const uint8_t* hdr, uint8_t* data, uint32_t timeout_ms, int* length_out)
{
    const int length = hdr[0];
    if (length_out) *length_out = length;
    bool bad = hdr[1] != length || hdr[3] != BTL_REPLY_MARKER;
    if (length > 0 && Read(data, static_cast<uint32_t>(length), timeout_ms) != static_cast<uint32_t>(length))
        bad = true;
    uint8_t tail[2];
    if (Read(tail, 2, timeout_ms) != 2) {
        bad = true;
    } else {
        uint8_t sum = static_cast<uint8_t>(hdr[3] + hdr[5] + Sum(data, length));
        if (tail[0] != sum || tail[1] != BTL_FRAME_END) bad = true;
    }
    return bad ? 1 : 0;
}

// -- the ledger -------------------------------------------------------------------

// What some input was, in answers: an acknowledge, a frame (whole or still
// on its way), and whether bytes that are neither came too.
struct Told {
    int answers = 0;
    bool garbage = false;
};

Told Tell(const uint8_t* bytes, uint32_t count, uint32_t kept)
{
    Told t;
    t.garbage = count > kept;
    uint32_t i = 0;
    while (i < kept) {
        const uint32_t left = kept - i;
        if (bytes[i] == BTL_ACK) {
            ++t.answers;
            ++i;
        } else if (bytes[i] == BTL_FRAME_START && (left < 3 || bytes[i + 1] == bytes[i + 2])) {
            ++t.answers;
            i += std::min<uint32_t>(left, static_cast<uint32_t>(bytes[i + 1]) + BTL_FRAME_OVERHEAD);
        } else {
            t.garbage = true;
            ++i;
        }
    }
    return t;
}

void MarkDoubt(uint32_t first, uint32_t last)
{
    if (first == 0 || last < first) return;
    if (g_line.doubt_first == 0 || first < g_line.doubt_first) g_line.doubt_first = first;
    if (last > g_line.doubt_last) g_line.doubt_last = last;
}

// Answers came that nothing owed accounts for: an exchange since the line
// was last in step may have taken one of them for its own, and its own
// answer is what came now. Those exchanges are in doubt, and the line must be
// brought in step before the next one.
void Unexplained(uint32_t before)
{
    if (before < g_line.window_start) return;   // no exchange could have taken it
    g_line.unexplained = true;
    MarkDoubt(g_line.window_start, before);
}

// Input heard between exchanges (dropped before a request, or watched for
// while copies were owed): it pays owed answers first.
void Explain(const Told& t, uint32_t bytes, bool counts)
{
    if (bytes == 0) return;
    if (counts) g_line.disturbed = true;
    const int64_t paid = std::min<int64_t>(g_line.owed, t.answers);
    g_line.owed -= paid;
    const bool extra = t.garbage || t.answers > paid;
    if (extra)
        g_line.record.unexplained_bytes += bytes;
    else
        g_line.record.echo_bytes += bytes;
    if (g_line.owed == 0) g_line.owed_lengths.clear();
    if (extra && counts) Unexplained(g_line.exchange);
}

void DropWaiting(bool counts)
{
    uint8_t kept[kKeptInput];
    const uint32_t n = COM_Discard(kept, kKeptInput);
    if (n == 0) return;
    g_line.bytes_heard += n;
    Explain(Tell(kept, n, std::min(n, kKeptInput)), n, counts);
}

// Copies are owed: watch the line until it has been quiet for the
// acknowledge's second, for BTL_ECHO_WAIT_LIMIT at most, and not at all once
// the job or the worker is to end. `counts`: what came pays owed answers (a
// poll's echoes only drain).
void WatchForEchoes(bool counts)
{
    g_line.echo_wait = false;
    uint8_t kept[kKeptInput];
    uint32_t got = 0;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(BTL_ECHO_WAIT_LIMIT);
    while (!GiveUp() && Clock::now() < end) {
        uint8_t b;
        if (Read(&b, 1, BTL_ECHO_QUIET) != 1) break;
        if (got < kKeptInput) kept[got] = b;
        ++got;
    }
    Explain(Tell(kept, got, std::min(got, kKeptInput)), got, counts);
}

// After exchange `n`: its sends each expect an answer; the answer it took
// and every answer its receives heard besides pay for them.
void Account(uint32_t n, uint8_t command, int sends, bool answered, int heard, const BtlRule& rule)
{
    if (command == BTL_CMD_CONNECT) {
        // A poll of a silent line resends every time and a target that comes
        // up answers the last copy only; identity frames answer no other
        // request, so polls owe nothing, and a window of exchanges in doubt
        // never begins with one. What they heard still pays. A poll that was
        // sent again and heard something may still be answered, though: a
        // target that answers every copy (a slow line, a poll cut short by
        // the last run) would keep a poll's answer ahead of every later
        // request, so the next request first lets those answers come.
        g_line.owed = std::max<int64_t>(0, g_line.owed - heard);
        if (g_line.owed == 0) g_line.owed_lengths.clear();
        if (g_line.window_start == n) g_line.window_start = n + 1;
        if (sends > 1 && heard > 0) g_line.echo_wait = true;
        return;
    }
    if (heard > 0 || sends > 1) g_line.disturbed = true;
    int64_t balance = g_line.owed + sends - (answered ? 1 : 0) - heard;
    if (balance < 0) {
        Unexplained(n - 1);
        balance = 0;
    }
    const bool grew = balance > g_line.owed;
    g_line.owed = balance;
    if (g_line.owed == 0) {
        g_line.owed_lengths.clear();
    } else if (grew) {
        g_line.echo_wait = true;
        if (rule.answer == BTL_ANSWER_FRAME && rule.expect_length >= 0)
            g_line.owed_lengths.insert(rule.expect_length);
    }
}

int Sync();
int RunExchange(uint8_t command, const uint8_t* data, int length, const BtlRule& rule, uint8_t* buffer,
                int* length_out, int* sends_out);

// Before a request of exchange n+1: input that waits is dropped; when copies
// are owed, the line is watched for them; when they are still owed, or input
// came that nothing explains, a sync read brings the line in step. 0 in step
// (or nothing to do), 1 the line could not be brought in step.
int PrepareLine(uint8_t command)
{
    const bool poll = command == BTL_CMD_CONNECT;
    DropWaiting(!poll);
    if (g_line.echo_wait) WatchForEchoes(!poll);
    if (poll || (g_line.owed == 0 && !g_line.unexplained)) return 0;
    return Sync();
}

// A receive that skips what comes before a frame's start byte (an owed
// acknowledge, say), one byte at a time; each skipped run counts as heard.
int ReceiveHunting(uint8_t* buffer, uint32_t timeout_ms, int* length_out, int* heard)
{
    for (uint32_t skipped = 0; skipped < kKeptInput; ++skipped) {
        uint8_t b;
        if (Read(&b, 1, timeout_ms) != 1) return 1;
        if (b == BTL_FRAME_START) {
            buffer[0] = b;
            return BTL_ReceiveFrameRest(buffer + 1, timeout_ms, length_out) == 0 ? 0 : 1;
        }
        if (b == BTL_ACK || skipped == 0) ++*heard;
    }
    return 1;
}

// Acknowledge wait that tells how many frames it skipped.
int WaitAckCounting(uint8_t* last, int* skipped)
{
    for (int round = 0; round < 2; ++round) {
        uint8_t b;
        if (Read(&b, 1, BTL_ACK_TIMEOUT) != 1) return 1;
        *last = b;
        if (b == BTL_ACK) return 0;
        uint8_t scratch[BTL_REPLY_BUFFER];
        BTL_ReceiveFrameRest(scratch, BTL_ACK_TIMEOUT);
        ++*skipped;
    }
    return 1;
}

// An error frame answers a program request when the address it names lies
// inside the block that request carried ([address][bytes]).
bool ErrorFrameFits(uint8_t command, const uint8_t* data, int length, const uint8_t* rest, int frame_length)
{
    if (command != BTL_CMD_PROGRAM || length < BTL_PROGRAM_HEADER) return true;
    if (frame_length <= BTL_ERROR_VALUE_DATA) return false;
    const uint32_t base = BTL_ReadU32(data);
    const uint32_t bytes = static_cast<uint32_t>(length - BTL_PROGRAM_HEADER);
    const uint32_t at = BTL_ReadU32(rest + BTL_HEADER_SIZE - 1 + BTL_ERROR_ADDRESS_DATA);
    return at - base < bytes;
}

// The acknowledge wait of a request the target may refuse: a frame that
// comes in its place and fits the request is the refusal itself, kept in
// `buffer` with the address and the code it names (bytes 1.. at offset 0).
// Any other frame is skipped as the plain wait skips it, and the buffer
// keeps what it held. 0 acknowledged, BTL_REFUSED refused, 1 neither.
int WaitAckOrRefusal(uint8_t command, const uint8_t* data, int length, uint8_t* buffer, uint8_t* last,
                     int* skipped)
{
    for (int round = 0; round < 2; ++round) {
        uint8_t b;
        if (Read(&b, 1, BTL_ACK_TIMEOUT) != 1) return 1;
        *last = b;
        if (b == BTL_ACK) return 0;
        uint8_t rest[BTL_REPLY_BUFFER];
        int L = 0;
        if (BTL_ReceiveFrameRest(rest, BTL_ACK_TIMEOUT, &L) == 0 && b == BTL_FRAME_START &&
            ErrorFrameFits(command, data, length, rest, L)) {
            std::memcpy(buffer, rest, static_cast<size_t>(BTL_HEADER_SIZE - 1 + L));
            return BTL_REFUSED;
        }
        ++*skipped;
    }
    return 1;
}

enum class Outcome { none, answered, refused };

// The answer after one send. `heard` counts the answers heard and not taken.
Outcome ReceiveAnswer(uint8_t command, const uint8_t* data, int length, const BtlRule& rule, uint8_t* buffer,
                      int* length_out, int* heard)
{
    if (rule.answer == BTL_ANSWER_FRAME) {
        for (int receive = 0; receive < rule.receives; ++receive) {
            const uint64_t before = g_line.bytes_heard;
            int L = 0;
            const int rc = g_line.syncing ? ReceiveHunting(buffer, rule.timeout_ms, &L, heard)
                                          : BTL_ReceiveFrame(buffer, rule.timeout_ms, &L);
            if (rc == 0 && (rule.expect_length < 0 || L == rule.expect_length)) {
                if (length_out) *length_out = L;
                return Outcome::answered;
            }
            if (rc == 0) g_line.record.foreign_frames++;
            // A hunting receive counted what it skipped; the frame it took is one more.
            if (g_line.syncing ? rc == 0 : g_line.bytes_heard != before) ++*heard;
            if (COM_AbortRequested()) break;
        }
        return Outcome::none;
    }
    uint8_t last = 0;
    int skipped = 0;
    const uint64_t before = g_line.bytes_heard;
    const int ack = rule.answer == BTL_ANSWER_ACK_OR_ERROR
                        ? WaitAckOrRefusal(command, data, length, buffer, &last, &skipped)
                        : WaitAckCounting(&last, &skipped);
    *heard += skipped;
    if (ack == 0) return Outcome::answered;
    if (ack == BTL_REFUSED) return Outcome::refused;
    if (skipped == 0 && g_line.bytes_heard != before) ++*heard;   // a stray byte, then silence
    if (rule.answer != BTL_ANSWER_ACK_OR_ERROR || COM_AbortRequested()) return Outcome::none;
    const uint64_t rest_before = g_line.bytes_heard;
    int L = 0;
    if (BTL_ReceiveFrameRest(buffer, rule.timeout_ms, &L) == 0) {
        // The target refused the request; the frame stays in the buffer.
        if (ErrorFrameFits(command, data, length, buffer, L)) return Outcome::refused;
        g_line.record.foreign_frames++;
    }
    if (g_line.bytes_heard != rest_before) ++*heard;
    return Outcome::none;
}

int Sync()
{
    for (int attempt = 0; attempt < kSyncTries; ++attempt) {
        if (g_line.sync_count == 0 || COM_AbortRequested()) return 1;
        // The longest read whose frame no owed answer can have.
        int n = static_cast<int>(std::min<uint32_t>(g_line.sync_count, BTL_MAX_READ_COUNT - 1));
        while (n > 0 && (BTL_READ_DATA + n <= kShortFrames || g_line.owed_lengths.count(BTL_READ_DATA + n)))
            --n;
        if (n == 0) return 1;
        uint8_t data[5];
        uint8_t* cursor = data;
        BTL_PutU32(&cursor, g_line.sync_address);
        BTL_PutU8(&cursor, static_cast<uint8_t>(n));
        const BtlRule rule{BTL_ANSWER_FRAME, BTL_TRANSACT_SENDS, BTL_TRANSACT_RECEIVES, BTL_READ_TIMEOUT,
                           BTL_READ_DATA + n};
        uint8_t reply[BTL_REPLY_BUFFER];
        g_line.syncing = true;
        int sends = 0;
        const int rc = RunExchange(BTL_CMD_READ, data, sizeof data, rule, reply, nullptr, &sends);
        g_line.syncing = false;
        if (rc == 0) {
            // The target answers in order: every answer to an earlier request
            // has come before this one. Only this read's own copies may still
            // be answered, with a length the next sync read avoids.
            g_line.owed = sends - 1;
            g_line.owed_lengths.clear();
            if (g_line.owed) g_line.owed_lengths.insert(BTL_READ_DATA + n);
            g_line.echo_wait = g_line.owed > 0;
            g_line.unexplained = false;
            g_line.disturbed = g_line.owed > 0;
            g_line.window_start = g_line.exchange + 1;
            return 0;
        }
    }
    return 1;
}

}   // namespace

uint32_t BTL_ConnectTimeout(uint32_t baud)
{
    if (baud == 0) baud = 1200;
    return 1210000u / baud + 40u;
}

int BTL_SendFrame(uint8_t command, const uint8_t* data, int length)
{
    if (length < 0 || length > BTL_MAX_DATA) return 1;
    uint8_t frame[BTL_MAX_FRAME];
    frame[0] = BTL_FRAME_START;
    frame[BTL_LENGTH_OFFSET] = static_cast<uint8_t>(length);
    frame[BTL_LENGTH_OFFSET + 1] = static_cast<uint8_t>(length);
    frame[3] = BTL_FRAME_START;
    frame[BTL_MARKER_OFFSET] = 0;
    frame[5] = 0;
    frame[BTL_COMMAND_OFFSET] = command;
    if (length > 0) std::memcpy(frame + BTL_DATA_OFFSET, data, static_cast<size_t>(length));
    frame[BTL_DATA_OFFSET + length] = static_cast<uint8_t>(command + Sum(data, length));
    frame[BTL_DATA_OFFSET + length + 1] = BTL_FRAME_END;
    const int rc = COM_Write(frame, static_cast<uint32_t>(length + BTL_FRAME_OVERHEAD));
    g_line.wire_free = Clock::now() + std::chrono::milliseconds(COM_WireBusyMs());
    return rc;
}

int BTL_ReceiveFrame(uint8_t* buffer, uint32_t timeout_ms, int* length_out)
{
    if (Read(buffer, BTL_HEADER_SIZE, timeout_ms) != BTL_HEADER_SIZE) return 1;
    if (buffer[0] != BTL_FRAME_START) return 1;
    return ReceiveBody(buffer + 1, buffer + BTL_DATA_OFFSET, timeout_ms, length_out);
}

int BTL_ReceiveFrameRest(uint8_t* buffer, uint32_t timeout_ms, int* length_out)
{
    if (Read(buffer, BTL_HEADER_SIZE - 1, timeout_ms) != BTL_HEADER_SIZE - 1) return 1;
    return ReceiveBody(buffer, buffer + BTL_HEADER_SIZE - 1, timeout_ms, length_out);
}

int BTL_WaitAck(uint8_t* last)
{
    int skipped = 0;
    return WaitAckCounting(last, &skipped);
}

int BTL_Exchange(uint8_t command, const uint8_t* data, int length, const BtlRule& rule, uint8_t* buffer,
                 int* length_out)
{
    if (!g_line.syncing && PrepareLine(command) != 0) return 1;   // nothing it heard could be trusted
    int sends = 0;
    return RunExchange(command, data, length, rule, buffer, length_out, &sends);
}

namespace {

int RunExchange(uint8_t command, const uint8_t* data, int length, const BtlRule& rule, uint8_t* buffer,
                int* length_out, int* sends_out)
{
    const uint32_t n = ++g_line.exchange;
    int sends = 0, heard = 0;
    Outcome outcome = Outcome::none;
    while (sends < rule.sends && outcome == Outcome::none && !COM_AbortRequested()) {
        // Before the first copy the preparation (or a poll's own drop) has
        // run; input before a later copy may be this request's late answer.
        if (sends == 0 && g_line.syncing) {
            DropWaiting(true);
        } else if (sends > 0) {
            uint8_t kept[kKeptInput];
            const uint32_t dropped = COM_Discard(kept, kKeptInput);
            if (dropped > 0) {
                g_line.bytes_heard += dropped;
                const Told t = Tell(kept, dropped, std::min(dropped, kKeptInput));
                heard += t.answers + (t.garbage ? 1 : 0);
                g_line.record.echo_bytes += dropped;
            }
            if (!g_line.syncing) g_line.record.resends++;
            if (command != BTL_CMD_CONNECT) g_line.disturbed = true;
        }
        BTL_SendFrame(command, data, length);
        g_line.record.requests++;
        if (g_line.syncing) g_line.record.syncs++;
        ++sends;
        outcome = ReceiveAnswer(command, data, length, rule, buffer, length_out, &heard);
        if (outcome != Outcome::none) {
            const Clock::time_point now = Clock::now();
            if (command != BTL_CMD_CONNECT) {
                const auto took =
                    std::chrono::duration_cast<std::chrono::milliseconds>(now - g_line.wire_free);
                if (took > g_line.answer_time) g_line.answer_time = took;
            }
            // An answer that fits the request came after all of it.
            if (g_line.wire_free > now) g_line.wire_free = now;
            COM_WireLeft();
        }
    }
    Account(n, command, sends, outcome != Outcome::none, heard, rule);
    *sends_out = sends;
    return outcome == Outcome::answered ? 0 : outcome == Outcome::refused ? BTL_REFUSED : 1;
}

}   // namespace

int BTL_SendWithAck(uint8_t command, const uint8_t* data, int length)
{
    return BTL_Exchange(command, data, length, BtlRule{BTL_ANSWER_ACK, BTL_ACK_SENDS, 0, BTL_ACK_TIMEOUT, -1},
                        nullptr);
}

int BTL_Transact(uint8_t command, const uint8_t* data, int length, uint8_t* buffer, uint32_t timeout_ms,
                 int* length_out, int expect_length)
{
    return BTL_Exchange(
        command, data, length,
        BtlRule{BTL_ANSWER_FRAME, BTL_TRANSACT_SENDS, BTL_TRANSACT_RECEIVES, timeout_ms, expect_length},
        buffer, length_out);
}

int BTL_SendWithAckOrFrame(uint8_t command, const uint8_t* data, int length, uint8_t* buffer,
                           uint32_t timeout_ms)
{
    return BTL_Exchange(command, data, length,
                        BtlRule{BTL_ANSWER_ACK_OR_ERROR, BTL_ACK_SENDS, 0, timeout_ms, -1}, buffer);
}

BtlLineRecord BTL_LineRecord() { return g_line.record; }

BtlLineRecord BTL_RecordDiff(const BtlLineRecord& now, const BtlLineRecord& before)
{
    BtlLineRecord d;
    d.requests = now.requests - before.requests;
    d.resends = now.resends - before.resends;
    d.echo_bytes = now.echo_bytes - before.echo_bytes;
    d.unexplained_bytes = now.unexplained_bytes - before.unexplained_bytes;
    d.foreign_frames = now.foreign_frames - before.foreign_frames;
    d.syncs = now.syncs - before.syncs;
    return d;
}

uint32_t BTL_LastExchange() { return g_line.exchange; }

bool BTL_TakeDoubt(uint32_t* first, uint32_t* last)
{
    if (g_line.doubt_first == 0) return false;
    *first = g_line.doubt_first;
    *last = g_line.doubt_last;
    g_line.doubt_first = g_line.doubt_last = 0;
    return true;
}

void BTL_SetSyncRead(uint32_t address, uint32_t count)
{
    g_line.sync_address = address;
    g_line.sync_count = count;
}

bool BTL_OutOfStep() { return g_line.disturbed || g_line.owed > 0 || g_line.unexplained; }

int BTL_BringInStep()
{
    if (!g_line.disturbed && g_line.owed == 0 && !g_line.unexplained) {
        // A clean run can still have taken an answer nobody asked for (a
        // target that answers twice): then the last request's own answer is
        // on its way now. Look once more when it would have come: after the
        // request has left the wire and the target has had twice its longest
        // answer time of this run.
        const auto margin = std::clamp<std::chrono::milliseconds>(
            2 * g_line.answer_time + std::chrono::milliseconds(kEndLook), std::chrono::milliseconds(kEndLook),
            std::chrono::milliseconds(BTL_ACK_TIMEOUT));
        const Clock::time_point look = g_line.wire_free + margin;
        while (Clock::now() < look && !GiveUp())
            std::this_thread::sleep_for(
                std::min<Clock::duration>(look - Clock::now(), std::chrono::milliseconds(20)));
    }
    DropWaiting(true);
    if (g_line.disturbed || g_line.owed > 0 || g_line.unexplained) {
        // Counting answers by what was heard can be off when frames came
        // torn; after anything but a clean run only a sync read proves that
        // nothing more is on its way.
        if (g_line.owed > 0 || g_line.echo_wait) WatchForEchoes(true);
        if (Sync() != 0) return 1;
    }
    // In step: what comes from now on answers later requests only.
    g_line.window_start = g_line.exchange + 1;
    g_line.disturbed = false;
    g_line.answer_time = std::chrono::milliseconds(0);
    return 0;
}

void BTL_SetWaitCheck(bool (*give_up)()) { g_line.give_up = give_up; }

void BTL_ResetLine()
{
    bool (*give_up)() = g_line.give_up;
    g_line = Line{};
    g_line.give_up = give_up;
}

namespace {
// Names longer than the 100-byte fields keep their first 99 bytes; the
// rest of the frame is still read at the positions the frame gives.
void CopyName(const uint8_t* src, int length, char (&dest)[100])
{
    int n = length < 99 ? length : 99;
    std::memcpy(dest, src, static_cast<size_t>(n));
    dest[n] = '\0';
}
}   // namespace

int BTL_ParseIdentity(const uint8_t* frame, int length, BtlIdentity* out)
{
    *out = BtlIdentity{};
    out->reply_code = frame[BTL_COMMAND_OFFSET];
    const uint8_t* c = frame + BTL_DATA_OFFSET;
    if (length < 1) return -1;
    out->password_result = BTL_GetU8(&c);
    if (out->password_result != 0) return 1;
    // Fields are taken only where the frame's own length covers them, so a
    // frame announcing names longer than itself cannot send the reader
    // beyond the data it holds.
    if (length < 6) return -1;
    out->version = BTL_GetU32(&c);
    const int lc = BTL_GetU8(&c);
    if (length < 7 + lc) return -1;
    const uint8_t* cpu = c;
    c += lc;
    const int la = BTL_GetU8(&c);
    if (length < BTL_IDENTITY_FIXED + lc + la) return -1;
    out->cpu_name_length = static_cast<uint8_t>(lc);
    out->app_name_length = static_cast<uint8_t>(la);
    CopyName(cpu, lc, out->cpu_name);
    CopyName(c, la, out->app_name);
    c += la;
    out->range_start[0] = BTL_GetU32(&c);
    out->range_length[0] = BTL_GetU32(&c);
    if (length == BTL_IDENTITY_FIXED + BTL_IDENTITY_RANGE2 + lc + la) {
        out->has_range2 = true;
        out->range_start[1] = BTL_GetU32(&c);
        out->range_length[1] = BTL_GetU32(&c);
    }
    return 0;
}
