#include "link/btl.h"
#include "link/btl_frame.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "link/com.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// Reply frames this short answer other commands (blank results, CRC and
// error frames): a sync read never asks for a length that gives one.
constexpr int kShortFrames = 16;
// Bytes of dropped input kept to tell what it was; more counts as garbage.
constexpr uint32_t kKeptInput = 1024;
// Sync reads tried before the line counts as lost.
constexpr int kSyncTries = 2;
// The least the end of a job looks for an answer still on its way.
constexpr milliseconds kEndLook{20};
// The two ends' clocks and the driver's timers: an answer on a line that runs
// at its rate may seem to come this much before the wire reckoning allows.
constexpr microseconds kEarlySlack{1500};
// An acknowledge that begins later than this many times the line's usual
// acknowledge time, plus the floor, may be a stray byte standing in for a
// lost answer. The floor keeps a busy host's scheduling out of it.
constexpr int kLateFactor = 4;
constexpr milliseconds kLateFloor{30};
// Copies of polls that went unanswered this recently may still be answered
// (a target slow to wake answers every copy, late).
constexpr milliseconds kPollEchoWindow{BTL_ECHO_WAIT_LIMIT};

// Whether the line carries bytes at its rate. Only answers that cannot be
// stale tell: an identity frame of a poll with no unanswered copy before it,
// and the frame of a sync read. Whole before the wire could have carried
// the request and the frame: a line faster than its rate, where answers
// cannot be timed. Whole no sooner than the wire allows: a line at its rate,
// where a byte before the request has left is no answer to it. A line judged
// at its rate whose request got nothing but an early answer may be faster
// after all: from then on an early answer is taken, in doubt.
enum class Pace { unjudged, fast, paced, doubtful };

// The ledger of the line (see btl.h). Worker thread only, like every
// procedure here.
struct Line {
    BtlLineRecord record;
    uint32_t exchange = 0;        // number of the last exchange begun
    int64_t owed = 0;             // answers of copies that may still come
    std::set<int> owed_lengths;   // frame L that owed answers of reads carry
    bool echo_wait = false;       // the next exchange first watches for them
    bool stray = false;           // input came that no exchange took as its answer
    uint32_t window_start = 1;    // first exchange not known to be in step
    uint32_t doubt_first = 0;     // exchanges in doubt (0: none)
    uint32_t doubt_last = 0;
    uint32_t sync_address = 0;
    uint32_t sync_count = 0;   // 0: no sync read possible
    bool disturbed = false;    // resends or input nobody waited for since the line was last in step
    // Poll copies that went unanswered: when the last one went out. A job's
    // first request after them first lets their late answers come.
    bool poll_debt = false;
    Clock::time_point unanswered_poll{};
    Pace pace = Pace::unjudged;
    Clock::time_point sent_at{};    // the last request handed to the port
    Clock::time_point earliest{};   // its answer cannot begin sooner on a line at its rate
    Clock::time_point wire_end{};   // the reckoning (with slack) of when it has left the wire
    // The longest an accepted answer of a job took to begin, from its request
    // leaving the wire, over the line's life; the usual acknowledge time (a
    // moving mean, 0 while none came).
    microseconds longest{0};
    microseconds usual_ack{0};
    uint32_t sent_size = 0;   // bytes of the last request's frame
    // The least share of its wire time after which a healthy answer of a
    // long request began on this line (a line whose far end counts more bit
    // times a byte, or takes a moment to answer, shows more than 1); 0 while
    // unknown. An answer sooner than that is taken, in doubt.
    double soonest_share = 0;
    // Microseconds a request's byte has taken at the least before its answer
    // began (long requests only); 0 while unknown.
    double byte_time = 0;
    // The first acknowledge came while nothing was known to judge it by: it
    // is judged once the next one has come (exchange 0: none waiting).
    struct {
        uint32_t exchange = 0;
        double since = 0;
        double size = 0;
    } first_ack;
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

// One byte, waiting until `until` at most. An exchange runs to its end
// even after a cancel (a job's Cancel ends only the waits for late answers);
// only the link's stop ends it early.
bool ReadByteUntil(uint8_t* b, Clock::time_point until)
{
    if (COM_AbortRequested()) return false;
    const Clock::time_point now = Clock::now();
    if (now >= until) return false;
    const auto left = std::chrono::ceil<milliseconds>(until - now).count();
    return Read(b, 1, static_cast<uint32_t>(std::max<int64_t>(1, left))) == 1;
}

uint8_t Sum(const uint8_t* bytes, int count)
{
    unsigned s = 0;
    for (int i = 0; i < count; ++i) s += bytes[i];
    return static_cast<uint8_t>(s);
}

// The body of a frame: `hdr` points at frame byte 1 (L) of a header of frame
// bytes 1..6, the data goes to `data`. A frame whose header came is always
// read to its end, so the next receive starts at a frame boundary.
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

// The rest of a frame whose start byte has been read: the whole frame lands
// in `frame` (byte i at offset i). 0 a sound frame.
int ReadFrameRest(uint8_t* frame, uint32_t timeout_ms, int* length_out)
{
    frame[0] = BTL_FRAME_START;
    return BTL_ReceiveFrameRest(frame + 1, timeout_ms, length_out);
}

void SendRequest(uint8_t command, const uint8_t* data, int length)
{
    g_line.sent_at = Clock::now();
    g_line.sent_size = static_cast<uint32_t>(length + BTL_FRAME_OVERHEAD);
    BTL_SendFrame(command, data, length);
    // The request's last byte leaves no sooner than the wire carries it from
    // the moment it was handed over, earlier bytes still queued or not.
    const auto size = static_cast<uint32_t>(length + BTL_FRAME_OVERHEAD);
    g_line.earliest = g_line.sent_at + microseconds(static_cast<int64_t>(COM_WireTimeUs(size)));
    g_line.wire_end = Clock::now() + milliseconds(COM_WireBusyMs());
}

// -- matching answers -----------------------------------------------------------

// What an exchange heard besides the answer it took.
struct Heard {
    int answers = 0;      // acknowledges and frames not taken (each may answer some request)
    bool noise = false;   // bytes that are neither
    bool early = false;   // a byte that came before the request could have been answered
    bool late = false;    // the acknowledge taken came far later than the line's usual ones
    bool held = false;    // the answer taken came early, for want of a better one
    bool soon = false;    // it came sooner than this line's healthy answers ever did
    int spoilt = 0;       // frames with a sound header whose rest was wrong
    // The frame taken: when its first byte and its last byte came.
    Clock::time_point frame_first{};
    Clock::time_point frame_last{};
};

// What the exchange is about: its request and its rule.
struct Request {
    uint8_t command;
    const uint8_t* data;
    int length;
    const BtlRule& rule;
    bool sync = false;   // a sync read: told by its length alone
};

// Whether a byte that came now came before the request could have been
// answered: before it has left the wire, on a line judged to run at its rate.
// Polls and sync reads are told by their frames; they are never judged by
// time.
bool Early(const Request& r, Clock::time_point at)
{
    if (r.rule.poll || r.sync) return false;
    if (g_line.pace != Pace::paced && g_line.pace != Pace::doubtful) return false;
    return at + kEarlySlack < g_line.earliest;
}

// An early answer is held while something better may come on a line at its
// rate; on one in doubt of its pace it is taken at once, in doubt.
bool HoldEarly() { return g_line.pace == Pace::paced; }

void Noted(Heard& h, bool early)
{
    if (!early) return;
    h.early = true;
    g_line.record.early_bytes++;
}

bool IdentityFits(const uint8_t* frame, int L)
{
    const uint8_t* d = frame + BTL_DATA_OFFSET;
    if (L < 1) return false;
    if (d[0] != 0) return true;   // a refused password carries nothing else
    if (L < 7) return false;
    const int lc = d[5];
    if (L < 7 + lc) return false;
    const int la = d[6 + lc];
    return L == BTL_IDENTITY_FIXED + lc + la || L == BTL_IDENTITY_FIXED + BTL_IDENTITY_RANGE2 + lc + la;
}

// An error frame answers a program request when the address it names lies
// inside the block that request carried ([address][bytes]).
bool ErrorInBlock(const Request& r, const uint8_t* frame, int L)
{
    if (r.length < BTL_PROGRAM_HEADER || L <= BTL_ERROR_VALUE_DATA) return false;
    const uint32_t base = BTL_ReadU32(r.data);
    const uint32_t bytes = static_cast<uint32_t>(r.length - BTL_PROGRAM_HEADER);
    const uint32_t at = BTL_ReadU32(frame + BTL_DATA_OFFSET + BTL_ERROR_ADDRESS_DATA);
    return at - base < bytes;
}

bool FrameFits(const Request& r, const uint8_t* frame, int L)
{
    const BtlRule& rule = r.rule;
    if (rule.expect_code >= 0 && frame[BTL_COMMAND_OFFSET] != rule.expect_code) return false;
    if (rule.expect_length >= 0 && L != rule.expect_length) return false;
    if (L < rule.min_length) return false;
    switch (rule.fit) {
    case BTL_FIT_ANY:
        return true;
    case BTL_FIT_IDENTITY:
        return IdentityFits(frame, L);
    case BTL_FIT_ERROR_IN_BLOCK:
        return ErrorInBlock(r, frame, L);
    }
    return false;
}

enum class Outcome { none, answered, refused };

void MarkDoubt(uint32_t first, uint32_t last);

// A frame whose bytes take this long on the wire comes in more than one
// piece from any driver at its rate: how it trickles in tells the pace.
constexpr microseconds kTellingTrickle{4000};

// Requests at least this long tell how soon a healthy answer can come; on
// shorter ones the far end's own moment weighs too much.
constexpr uint32_t kTellingRequest = 64;

// When an accepted answer began, against what this line has shown of
// itself: its time a byte (the least any long request's answer took, over
// the request's bytes: the wire's time on a line at its rate, next to
// nothing on a faster one) and what the target adds on top. An acknowledge
// that comes much later than the line's usual ones, or an answer sooner than
// any healthy one of a long request, may be a stray byte standing in for a
// lost answer: its exchange is in doubt. Both hold whether or not the line's
// pace could be judged.
void Timed(const Request& r, Clock::time_point at, bool ack, Heard& h)
{
    // A poll tells nothing of a job's answers; the result frame after an
    // acknowledge comes when the target's work is done, not when the line
    // brings it.
    if (r.rule.poll || (!ack && r.rule.answer == BTL_ANSWER_ACK_THEN_FRAME)) return;
    const double since = std::max(
        0.0, static_cast<double>(std::chrono::duration_cast<microseconds>(at - g_line.sent_at).count()));
    const double size = static_cast<double>(g_line.sent_size);
    const bool telling = g_line.sent_size >= kTellingRequest && !h.held;
    if (telling) {
        const double wire = std::max(1.0, static_cast<double>(COM_WireTimeUs(g_line.sent_size)));
        const double share = since / wire;
        // A margin of a twentieth of the wire time and the clocks' slack.
        const double margin = 0.05 + static_cast<double>(kEarlySlack.count()) / wire;
        if (g_line.soonest_share > 0 && share < g_line.soonest_share - margin)
            h.soon = true;
        else if (g_line.soonest_share == 0 || share < g_line.soonest_share)
            g_line.soonest_share = share;
        if (!h.soon && (g_line.byte_time == 0 || since / size < g_line.byte_time))
            g_line.byte_time = since / size;
    }
    const microseconds extra(static_cast<int64_t>(std::max(0.0, since - g_line.byte_time * size)));
    g_line.longest = std::max(g_line.longest, extra);
    if (!ack) return;
    if (g_line.usual_ack.count() > 0 && extra > kLateFactor * g_line.usual_ack + kLateFloor) {
        h.late = true;
        g_line.record.late_answers++;
    }
    if (g_line.usual_ack.count() == 0) {
        g_line.first_ack = {g_line.exchange, since, size};
    } else if (g_line.first_ack.exchange != 0) {
        // Judged by what the line showed since: a first acknowledge that came
        // far later than this one may have stood in for a lost answer.
        const microseconds first_extra(static_cast<int64_t>(
            std::max(0.0, g_line.first_ack.since - g_line.byte_time * g_line.first_ack.size)));
        if (first_extra > kLateFactor * std::max(extra, microseconds(1)) + kLateFloor) {
            MarkDoubt(g_line.first_ack.exchange, g_line.first_ack.exchange);
            g_line.record.late_answers++;
        }
        g_line.first_ack.exchange = 0;
    }
    // Never 0 once known: 0 means no acknowledge has come yet.
    g_line.usual_ack = g_line.usual_ack.count() == 0
                           ? extra + microseconds(1)
                           : std::max(microseconds(1), (3 * g_line.usual_ack + extra) / 4);
}

// Waits for the acknowledge until `until`. Frames met are read whole: a
// fitting refusal ends the wait (ack or error); two others end it without
// an answer. A byte before the request could have been answered is not
// taken; the first such acknowledge is held and taken, in doubt, only when
// nothing better comes and the line is not known to run at its rate.
Outcome AwaitAck(const Request& r, uint8_t* buffer, Heard& h, Clock::time_point until)
{
    int frames = 0;
    bool held = false;
    Clock::time_point held_at{};
    uint8_t b;
    while (ReadByteUntil(&b, until)) {
        const Clock::time_point at = Clock::now();
        const bool early = Early(r, at);
        Noted(h, early);
        if (b == BTL_ACK) {
            if (!early) {
                Timed(r, at, true, h);
                return Outcome::answered;
            }
            if (!HoldEarly()) {
                h.held = true;
                Timed(r, at, true, h);
                return Outcome::answered;
            }
            if (held) ++h.answers;
            held = true;
            held_at = at;
            continue;
        }
        if (b != BTL_FRAME_START) {
            h.noise = true;
            continue;
        }
        uint8_t frame[BTL_REPLY_BUFFER];
        int L = 0;
        const bool good = ReadFrameRest(frame, BTL_ACK_TIMEOUT, &L) == 0;
        if (good && !early && r.rule.answer == BTL_ANSWER_ACK_OR_ERROR && FrameFits(r, frame, L)) {
            // Bytes 1.. at offset 0, as the jobs read a refusal.
            std::memcpy(buffer, frame + 1, static_cast<size_t>(BTL_HEADER_SIZE - 1 + L));
            Timed(r, at, false, h);
            return Outcome::refused;
        }
        if (good)
            g_line.record.foreign_frames++;
        else
            h.noise = true;
        ++h.answers;
        if (!early && ++frames >= 2) break;
    }
    if (held) {
        // Nothing but an early byte on a line judged to run at its rate:
        // either a stray byte in place of a lost answer, or a line that is
        // faster after all. Taken in doubt.
        g_line.pace = Pace::doubtful;
        h.held = true;
        Timed(r, held_at, true, h);
        return Outcome::answered;
    }
    return Outcome::none;
}

// One receive of a frame until `until`: bytes before a frame's start are
// skipped; the first frame ends the receive, taken when it fits. An early
// fitting frame is held as the acknowledge is.
Outcome AwaitFrame(const Request& r, uint8_t* buffer, int* length_out, Heard& h, Clock::time_point until,
                   bool* held)
{
    uint8_t b;
    while (ReadByteUntil(&b, until)) {
        const Clock::time_point at = Clock::now();
        const bool early = Early(r, at);
        Noted(h, early);
        if (b != BTL_FRAME_START) {
            if (b == BTL_ACK)
                ++h.answers;
            else
                h.noise = true;
            continue;
        }
        uint8_t frame[BTL_REPLY_BUFFER];
        int L = 0;
        // A frame's bytes follow its start back to back: its rest waits no
        // longer than an acknowledge would, even where the work before the
        // frame may take half a minute.
        const bool good = ReadFrameRest(frame, std::min(r.rule.timeout_ms, BTL_ACK_TIMEOUT), &L) == 0;
        h.frame_first = at;
        h.frame_last = Clock::now();
        if (good && FrameFits(r, frame, L)) {
            if (!early || !*held) {
                std::memcpy(buffer, frame, static_cast<size_t>(BTL_FRAME_OVERHEAD + L));
                if (length_out) *length_out = L;
            }
            if (!early || !HoldEarly()) {
                if (early) h.held = true;
                Timed(r, at, false, h);
                *held = false;
                return Outcome::answered;
            }
            if (*held) ++h.answers;
            *held = true;
            return Outcome::none;
        }
        if (good) {
            g_line.record.foreign_frames++;
        } else {
            h.noise = true;
            // A sound header (both lengths alike, the reply marker) came from
            // a frame the target sent, torn or garbled after it; noise that
            // happened to hold a start byte rarely has one.
            if (frame[BTL_LENGTH_OFFSET] == frame[BTL_LENGTH_OFFSET + 1] &&
                frame[BTL_MARKER_OFFSET] == BTL_REPLY_MARKER)
                ++h.spoilt;
        }
        ++h.answers;
        return Outcome::none;
    }
    return Outcome::none;
}

Clock::time_point Deadline(uint32_t timeout_ms, uint32_t bytes)
{
    return Clock::now() + milliseconds(timeout_ms + COM_WireBusyMs() + COM_LineTime(bytes));
}

// The answer after one send.
Outcome ReceiveAnswer(const Request& r, uint8_t* buffer, int* length_out, Heard& h, bool* acknowledged)
{
    const BtlRule& rule = r.rule;
    switch (rule.answer) {
    case BTL_ANSWER_FRAME: {
        bool held = false;
        for (int receive = 0; receive < rule.receives; ++receive) {
            // The time-out is for a frame's header to come; a frame whose
            // start came reads its rest under its own reads' time-outs.
            const Outcome o =
                AwaitFrame(r, buffer, length_out, h, Deadline(rule.timeout_ms, BTL_HEADER_SIZE), &held);
            if (o != Outcome::none) return o;
            if (COM_AbortRequested()) break;
        }
        if (held) {
            g_line.pace = Pace::doubtful;
            h.held = true;
            return Outcome::answered;
        }
        return Outcome::none;
    }
    case BTL_ANSWER_ACK:
        return AwaitAck(r, buffer, h, Deadline(BTL_ACK_TIMEOUT, 1));
    case BTL_ANSWER_ACK_OR_ERROR:
        // The acknowledge's second, and the error frame's time after it.
        return AwaitAck(r, buffer, h, Deadline(BTL_ACK_TIMEOUT + rule.timeout_ms, 1));
    case BTL_ANSWER_ACK_THEN_FRAME: {
        if (AwaitAck(r, buffer, h, Deadline(BTL_ACK_TIMEOUT, 1)) != Outcome::answered) return Outcome::none;
        // Accepted: the request is not sent again, its work is under way.
        *acknowledged = true;
        const Clock::time_point until = Deadline(rule.timeout_ms, BTL_HEADER_SIZE);
        bool held = false;
        const int spoilt = h.spoilt;
        while (Clock::now() < until && !COM_AbortRequested()) {
            if (AwaitFrame(r, buffer, length_out, h, until, &held) == Outcome::answered)
                return Outcome::answered;
            // A spoilt frame was the result, torn or garbled: no other comes.
            if (h.spoilt != spoilt) break;
        }
        return Outcome::none;
    }
    }
    return Outcome::none;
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

// Input came that no exchange took as its answer: any exchange since the
// line was last in step may have taken it for its own, whatever the count
// says. They are in doubt, and the line is brought in step before the next.
void Stray(uint32_t last)
{
    if (last < g_line.window_start) return;   // no exchange could have taken it
    g_line.stray = true;
    MarkDoubt(g_line.window_start, last);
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
    if (extra && counts) Stray(g_line.exchange);
}

// The input that waits, dropped: how many bytes, and what they were.
struct Dropped {
    uint32_t bytes = 0;
    Told told;
};

Dropped DropInput()
{
    uint8_t kept[kKeptInput];
    Dropped d;
    d.bytes = COM_Discard(kept, kKeptInput);
    if (d.bytes == 0) return d;
    g_line.bytes_heard += d.bytes;
    d.told = Tell(kept, d.bytes, std::min(d.bytes, kKeptInput));
    return d;
}

void DropWaiting(bool counts)
{
    const Dropped d = DropInput();
    Explain(d.told, d.bytes, counts);
}

// Copies are owed: watch the line until it has been quiet for the
// acknowledge's second, for BTL_ECHO_WAIT_LIMIT at most, and not at all once
// the job or the worker is to end. `counts`: what came pays owed answers (a
// poll's echoes only drain).
uint32_t WatchForEchoes(bool counts)
{
    g_line.echo_wait = false;
    uint8_t kept[kKeptInput];
    uint32_t got = 0;
    const Clock::time_point end = Clock::now() + milliseconds(BTL_ECHO_WAIT_LIMIT);
    while (!GiveUp() && Clock::now() < end) {
        uint8_t b;
        if (Read(&b, 1, BTL_ECHO_QUIET) != 1) break;
        if (got < kKeptInput) kept[got] = b;
        ++got;
    }
    Explain(Tell(kept, got, std::min(got, kKeptInput)), got, counts);
    return got;
}

// After exchange `n`: its sends each expect an answer; the answer it took
// and every answer its receives heard besides pay for them.
void Account(uint32_t n, const BtlRule& rule, int sends, bool answered, const Heard& h)
{
    if (rule.poll) {
        // A poll of a silent line resends every time and a target that comes
        // up answers the last copy only; identity frames answer no other
        // request, so polls owe nothing, and a window of exchanges in doubt
        // never begins with one. A poll copy that went unanswered may still
        // be answered late, though: the next job first lets such answers come
        // and brings the line in step.
        g_line.owed = std::max<int64_t>(0, g_line.owed - h.answers);
        if (g_line.owed == 0) g_line.owed_lengths.clear();
        if (g_line.window_start == n) g_line.window_start = n + 1;
        if (!answered || sends > 1) {
            g_line.poll_debt = true;
            g_line.unanswered_poll = Clock::now();
        }
        if (sends > 1 && h.answers > 0) g_line.echo_wait = true;
        return;
    }
    // Answers beyond what owed copies explain, bytes that are no answer, and
    // early ones: the line carried something no request accounts for.
    const bool strays = h.answers > g_line.owed || h.noise || h.early;
    if (strays || sends > 1) g_line.disturbed = true;
    int64_t balance = g_line.owed + sends - (answered ? 1 : 0) - h.answers;
    if (balance < 0) balance = 0;
    if (strays) Stray(n);
    // Sent more than once, taken early or late: this exchange is in doubt
    // on its own, whatever else the line shows.
    if (sends > 1 || h.late || h.held || h.soon) MarkDoubt(n, n);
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

// How an answer that cannot be stale came: the line's pace.
// - Whole before the wire could have carried the request and the frame: a
//   line faster than its rate (a pty, a USB device that plays a port).
// - A frame long enough that no driver hands it over in one piece tells by
//   itself: trickling in at the line's rate from its first byte to its last,
//   it came over a line at its rate, however long the target took to begin.
// - A short frame whole just when the wire allows (not much later, which a
//   stale frame or a slow target would be): a line at its rate.
// Anything else leaves the judgement as it was.
void JudgePace(int frame_length, const Heard& h)
{
    const auto whole = std::chrono::duration_cast<microseconds>(h.frame_last - g_line.sent_at);
    const auto trickle = std::chrono::duration_cast<microseconds>(h.frame_last - h.frame_first);
    const uint32_t frame_bytes = static_cast<uint32_t>(frame_length) + BTL_FRAME_OVERHEAD;
    const auto need = microseconds(static_cast<int64_t>(COM_WireTimeUs(g_line.sent_size + frame_bytes)));
    const auto rest = microseconds(static_cast<int64_t>(COM_WireTimeUs(frame_bytes - 1)));
    Pace judged = Pace::unjudged;
    // A reader late to look finds a trickled frame whole: only the trickle
    // itself, and a frame sooner than the wire allows, are proof.
    if (whole * 2 < need)
        judged = Pace::fast;
    else if (rest >= kTellingTrickle ? trickle * 10 >= rest * 7
                                     : whole >= need && whole <= need * 3 / 2 + milliseconds(5))
        judged = Pace::paced;
    if (judged == Pace::fast || (judged == Pace::paced && g_line.pace != Pace::doubtful))
        g_line.pace = judged;
}

int RunExchange(const Request& r, uint8_t* buffer, int* length_out, int* sends_out)
{
    const bool sync = r.sync;
    const uint32_t n = ++g_line.exchange;
    const BtlRule& rule = r.rule;
    int sends = 0;
    Heard h;
    Outcome outcome = Outcome::none;
    bool acknowledged = false;
    int L = 0;
    while (sends < rule.sends && outcome == Outcome::none && !acknowledged && !COM_AbortRequested()) {
        if (sends > 0) {
            // Input before a later copy may be this request's late answer.
            const Dropped d = DropInput();
            h.answers += d.told.answers;
            h.noise = h.noise || d.told.garbage;
            g_line.record.echo_bytes += d.bytes;
            if (!sync) g_line.record.resends++;
        }
        SendRequest(r.command, r.data, r.length);
        g_line.record.requests++;
        if (sync) g_line.record.syncs++;
        ++sends;
        outcome = ReceiveAnswer(r, buffer, &L, h, &acknowledged);
    }
    if (outcome != Outcome::none) {
        // An answer that fits the request came after all of it.
        COM_WireLeft();
        if (outcome == Outcome::answered && length_out) *length_out = L;
        const bool clean = sends == 1 && h.answers == 0 && !h.noise && !h.early && !h.held && !h.soon;
        const bool telling = sync || (rule.poll && !g_line.poll_debt);
        if (clean && telling && outcome == Outcome::answered) JudgePace(L, h);
    }
    Account(n, rule, sends, outcome != Outcome::none, h);
    *sends_out = sends;
    return outcome == Outcome::answered ? 0 : outcome == Outcome::refused ? BTL_REFUSED : 1;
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
        const BtlRule rule = BTL_RuleRead(static_cast<uint32_t>(n));
        const Request r{BTL_CMD_READ, data, static_cast<int>(sizeof data), rule, true};
        uint8_t reply[BTL_REPLY_BUFFER];
        int sends = 0;
        const int rc = RunExchange(r, reply, nullptr, &sends);
        if (rc == 0) {
            // The target answers in order: every answer to an earlier request
            // has come before this one. Only this read's own copies may still
            // be answered, with a length the next sync read avoids.
            g_line.owed = sends - 1;
            g_line.owed_lengths.clear();
            if (g_line.owed) g_line.owed_lengths.insert(BTL_READ_DATA + n);
            g_line.echo_wait = g_line.owed > 0;
            g_line.stray = false;
            g_line.poll_debt = false;
            g_line.disturbed = g_line.owed > 0;
            g_line.window_start = g_line.exchange + 1;
            return 0;
        }
    }
    return 1;
}

// Before a request: input that waits is dropped; when copies are owed (or
// polls went unanswered a moment ago), the line is watched for them; when
// they are still owed, or input came that no exchange took, a sync read
// brings the line in step. 0 in step (or nothing to do), 1 the line could not
// be brought in step.
int PrepareLine(const BtlRule& rule)
{
    if (rule.poll) {
        DropWaiting(false);
        if (g_line.echo_wait) WatchForEchoes(false);
        return 0;
    }
    DropWaiting(true);
    const bool poll_echoes = g_line.poll_debt && Clock::now() - g_line.unanswered_poll < kPollEchoWindow;
    g_line.poll_debt = false;
    // Late answers of polls came: more may be on their way between them.
    bool late_polls = false;
    if (g_line.echo_wait || poll_echoes) late_polls = WatchForEchoes(true) > 0 && poll_echoes;
    if (g_line.owed == 0 && !g_line.stray && !late_polls) return 0;
    return Sync();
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
    return COM_Write(frame, static_cast<uint32_t>(length + BTL_FRAME_OVERHEAD));
}

int BTL_ReceiveFrameRest(uint8_t* buffer, uint32_t timeout_ms, int* length_out)
{
    if (length_out) *length_out = 0;
    if (Read(buffer, BTL_HEADER_SIZE - 1, timeout_ms) != BTL_HEADER_SIZE - 1) return 1;
    return ReceiveBody(buffer, buffer + BTL_HEADER_SIZE - 1, timeout_ms, length_out);
}

BtlRule BTL_RuleConnect(uint32_t baud)
{
    return BtlRule{BTL_ANSWER_FRAME,
                   BTL_TRANSACT_SENDS,
                   BTL_TRANSACT_RECEIVES,
                   BTL_ConnectTimeout(baud),
                   BTL_CMD_CONNECT,
                   -1,
                   1,
                   BTL_FIT_IDENTITY,
                   true};
}

BtlRule BTL_RuleRead(uint32_t count)
{
    return BtlRule{BTL_ANSWER_FRAME,
                   BTL_TRANSACT_SENDS,
                   BTL_TRANSACT_RECEIVES,
                   BTL_READ_TIMEOUT,
                   -1,
                   BTL_READ_DATA + static_cast<int>(count),
                   0,
                   BTL_FIT_ANY,
                   false};
}

BtlRule BTL_RuleAck()
{
    return BtlRule{BTL_ANSWER_ACK, BTL_ACK_SENDS, 0, BTL_ACK_TIMEOUT, -1, -1, 0, BTL_FIT_ANY, false};
}

BtlRule BTL_RuleProgram()
{
    return BtlRule{BTL_ANSWER_ACK_OR_ERROR, BTL_ACK_SENDS, 0, BTL_PROGRAM_TIMEOUT, -1, -1, 0,
                   BTL_FIT_ERROR_IN_BLOCK,  false};
}

BtlRule BTL_RuleAckThenFrame(uint8_t result_code, uint32_t work_ms, int min_length)
{
    return BtlRule{BTL_ANSWER_ACK_THEN_FRAME,
                   BTL_ACK_SENDS,
                   1,
                   work_ms,
                   result_code,
                   -1,
                   min_length,
                   BTL_FIT_ANY,
                   false};
}

int BTL_Exchange(uint8_t command, const uint8_t* data, int length, const BtlRule& rule, uint8_t* buffer,
                 int* length_out)
{
    if (length < 0 || length > BTL_MAX_DATA) return 1;
    if (PrepareLine(rule) != 0) return 1;   // nothing it heard could be trusted
    uint8_t scratch[BTL_REPLY_BUFFER];
    const Request r{command, data, length, rule};
    int sends = 0;
    return RunExchange(r, buffer ? buffer : scratch, length_out, &sends);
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
    d.early_bytes = now.early_bytes - before.early_bytes;
    d.late_answers = now.late_answers - before.late_answers;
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

bool BTL_OutOfStep() { return g_line.disturbed || g_line.owed > 0 || g_line.stray; }

bool BTL_LineIsFast() { return g_line.pace == Pace::fast; }

int BTL_BringInStep()
{
    if (!g_line.disturbed && g_line.owed == 0 && !g_line.stray) {
        // A clean run can still have taken an answer nobody asked for (a
        // stray byte, a target that answered twice): then the last request's
        // own answer is on its way now. Look once more when it would have
        // come: after the request has left the wire and the target has had
        // twice the longest answer time this line has shown.
        const auto margin =
            std::clamp<microseconds>(2 * g_line.longest + kEndLook, kEndLook, milliseconds(BTL_ACK_TIMEOUT));
        const Clock::time_point look = std::max(g_line.wire_end, g_line.earliest) + margin;
        while (Clock::now() < look && !GiveUp())
            std::this_thread::sleep_for(std::min<Clock::duration>(look - Clock::now(), milliseconds(20)));
    }
    DropWaiting(true);
    if (g_line.disturbed || g_line.owed > 0 || g_line.stray) {
        // Counting answers by what was heard can be off when frames came
        // torn; after anything but a clean run only a sync read proves that
        // nothing more is on its way.
        if (g_line.owed > 0 || g_line.echo_wait) WatchForEchoes(true);
        if (Sync() != 0) return 1;
    }
    // In step: what comes from now on answers later requests only.
    g_line.window_start = g_line.exchange + 1;
    g_line.disturbed = false;
    return 0;
}

void BTL_SetWaitCheck(bool (*give_up)()) { g_line.give_up = give_up; }

void BTL_ForgetLineTimes()
{
    const Line fresh;
    g_line.pace = fresh.pace;
    g_line.longest = fresh.longest;
    g_line.usual_ack = fresh.usual_ack;
    g_line.soonest_share = fresh.soonest_share;
    g_line.byte_time = fresh.byte_time;
    g_line.first_ack = fresh.first_ack;
    g_line.poll_debt = false;
}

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
