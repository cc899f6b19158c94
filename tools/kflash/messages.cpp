/*
 * Turns a run's events into one-line JSON messages and reads them back, so that a parent of
 * several runs can follow each child. Every message carries a "kind"; each writer has a reader
 * that requires every field it wrote, and FLASH_ParseMessage dispatches on the kind and fills the
 * FlashMessage only when the whole message reads. Text fields go through Wire on the way out and
 * Unwire on the way in, so arbitrary bytes survive the JSON text. The ordered JSON type keeps the
 * keys in the order they are written.
 */
#include "messages.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

// Bytes as the characters of the same number: every byte string is valid
// text then, and comes back whole.
std::string Wire(const std::string& bytes)
{
    // Each byte from 0x80 up becomes a two-byte UTF-8 character of the same number: 0xE9 becomes
    // C3 A9, 0x80 becomes C2 80. Only C2 and C3 can lead, which is what Unwire accepts.
    std::string text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            text += c;
        } else {
            text += static_cast<char>(0xC0 | (b >> 6));
            text += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return text;
}

// Back to bytes; false for a character that no byte gave.
bool Unwire(const std::string& text, std::string* bytes)
{
    // Reverses Wire: C3 A9 gives ((0x03 << 6) | 0x29) = 0xE9. Any other lead byte, a lead at the
    // very end, or a second byte outside 80-BF makes the whole text fail.
    bytes->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            *bytes += text[i];
        } else if ((b == 0xC2 || b == 0xC3) && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[++i]);
            if ((next & 0xC0) != 0x80) return false;
            *bytes += static_cast<char>(((b & 0x03) << 6) | (next & 0x3F));
        } else {
            return false;
        }
    }
    return true;
}

const char* KindName(FlashMessageKind kind)
{
    switch (kind) {
    case FlashMessageKind::log:
        return "log";
    case FlashMessageKind::error:
        return "error";
    case FlashMessageKind::note:
        return "note";
    case FlashMessageKind::progress:
        return "progress";
    case FlashMessageKind::job:
        return "job";
    case FlashMessageKind::jobMessage:
        return "job_message";
    case FlashMessageKind::target:
        return "target";
    case FlashMessageKind::summary:
        return "summary";
    }
    // Reached only for a value outside the enumerators; KindOf never matches it against a real
    // name.
    return "";
}

bool KindOf(const std::string& name, FlashMessageKind* out)
{
    // Tries each of the eight kinds by its name, so a name and a kind stay paired through KindName
    // alone.
    for (const FlashMessageKind k :
         {FlashMessageKind::log, FlashMessageKind::error, FlashMessageKind::note, FlashMessageKind::progress,
          FlashMessageKind::job, FlashMessageKind::jobMessage, FlashMessageKind::target,
          FlashMessageKind::summary}) {
        if (name == KindName(k)) {
            *out = k;
            return true;
        }
    }
    return false;
}

Json Start(FlashMessageKind kind)
{
    Json j;
    j["kind"] = KindName(kind);
    return j;
}

// dump() without an indent writes no line ends and escapes those inside strings, so one message is
// always one line.
std::string Line(const Json& j) { return j.dump(); }

// The readers: false when a field is missing or of another type.
bool Get(const Json& j, const char* key, std::string* out)
{
    // A string field also fails when its text holds a character Unwire rejects.
    const auto at = j.find(key);
    return at != j.end() && at->is_string() && Unwire(at->get<std::string>(), out);
}

template <class T> bool GetNumber(const Json& j, const char* key, T* out)
{
    // Any JSON number is accepted and converted to T by the library.
    const auto at = j.find(key);
    if (at == j.end() || !at->is_number()) return false;
    *out = at->get<T>();
    return true;
}

bool GetBool(const Json& j, const char* key, bool* out)
{
    const auto at = j.find(key);
    if (at == j.end() || !at->is_boolean()) return false;
    *out = at->get<bool>();
    return true;
}

bool ReadJob(const Json& j, ConsoleJob* job)
{
    // Stops at the first missing or mistyped field; fields read before it are left in `job`, which
    // the caller then discards.
    return Get(j, "title", &job->title) && GetNumber(j, "code", &job->code) &&
           GetNumber(j, "bytes", &job->bytes) && GetNumber(j, "seconds", &job->seconds) &&
           GetNumber(j, "result", &job->result) && GetBool(j, "counts_bytes", &job->countsBytes) &&
           GetNumber(j, "retries", &job->retries) && GetNumber(j, "requests", &job->requests) &&
           GetNumber(j, "sync_reads", &job->syncReads) && GetNumber(j, "in_doubt", &job->inDoubt) &&
           GetNumber(j, "proven_bytes", &job->provenBytes) && GetNumber(j, "said", &job->said) &&
           GetNumber(j, "address", &job->address) && GetNumber(j, "value", &job->value) &&
           Get(j, "message", &job->message);
}

bool ReadTarget(const Json& j, FlashTarget* t)
{
    // The writer sends no "known" flag: any target message that reads marks the target as known.
    t->known = true;
    const auto ranges = j.find("ranges");
    // Exactly the two ranges FLASH_TargetMessage writes; any other count refuses the message.
    if (ranges == j.end() || !ranges->is_array() || ranges->size() != 2) return false;
    for (size_t r = 0; r < 2; ++r) {
        const Json& range = (*ranges)[r];
        if (!range.is_object() || !GetNumber(range, "start", &t->rangeStart[r]) ||
            !GetNumber(range, "length", &t->rangeLength[r]))
            return false;
    }
    return GetBool(j, "password_refused", &t->passwordRefused) && GetNumber(j, "version", &t->version) &&
           Get(j, "cpu", &t->cpu) && Get(j, "application", &t->app) && Get(j, "unit_id", &t->unitId);
}

bool ReadSummary(const Json& j, FlashSummary* s)
{
    const auto areas = j.find("areas");
    if (areas == j.end() || !areas->is_array()) return false;
    // Cleared first so the areas are only this message's, not ones left in `s`.
    s->areas.clear();
    for (const Json& a : *areas) {
        FlashArea area;
        if (!a.is_object() || !GetNumber(a, "start", &area.start) || !GetNumber(a, "length", &area.length))
            return false;
        s->areas.push_back(area);
    }
    return GetNumber(j, "status", &s->status) && Get(j, "result", &s->result) &&
           GetNumber(j, "bytes", &s->bytes) && Get(j, "ranges", &s->ranges) && Get(j, "crc", &s->crc) &&
           GetNumber(j, "seconds", &s->seconds) && Get(j, "reason", &s->reason) &&
           GetNumber(j, "data_bytes", &s->dataBytes) && Get(j, "step", &s->step) &&
           Get(j, "cause", &s->cause) && GetNumber(j, "target_crc", &s->targetCrc) &&
           GetNumber(j, "baud", &s->baud) && GetNumber(j, "connect_attempts", &s->connectAttempts);
}

bool ReadBar(const Json& j, ConsoleBar* bar)
{
    return Get(j, "title", &bar->title) && GetNumber(j, "minimum", &bar->minimum) &&
           GetNumber(j, "maximum", &bar->maximum) && GetNumber(j, "position", &bar->position) &&
           GetNumber(j, "seconds", &bar->seconds);
}

}   // namespace

std::string FLASH_TextMessage(FlashMessageKind kind, const std::string& text)
{
    Json j = Start(kind);
    j["text"] = Wire(text);
    return Line(j);
}

std::string FLASH_ProgressMessage(const ConsoleBar* bar)
{
    Json j = Start(FlashMessageKind::progress);
    // A progress message with nothing but its kind tells that the bar is gone; FLASH_ParseMessage
    // reads it by the object's size.
    if (!bar) return Line(j);
    j["title"] = Wire(bar->title);
    j["minimum"] = bar->minimum;
    j["maximum"] = bar->maximum;
    j["position"] = bar->position;
    // Milliseconds are what the board shows.
    j["seconds"] = std::round(bar->seconds * 1000) / 1000;
    return Line(j);
}

std::string FLASH_JobMessage(const ConsoleJob& job)
{
    // Each key written here is one ReadJob requires; a key added or renamed on one side only makes
    // every job message fail to parse.
    Json j = Start(FlashMessageKind::job);
    j["title"] = Wire(job.title);
    j["code"] = job.code;
    j["bytes"] = job.bytes;
    j["seconds"] = job.seconds;
    j["result"] = job.result;
    j["counts_bytes"] = job.countsBytes;
    j["retries"] = job.retries;
    j["requests"] = job.requests;
    j["sync_reads"] = job.syncReads;
    j["in_doubt"] = job.inDoubt;
    j["proven_bytes"] = job.provenBytes;
    j["said"] = job.said;
    j["address"] = job.address;
    j["value"] = job.value;
    j["message"] = Wire(job.message);
    return Line(j);
}

std::string FLASH_TargetMessage(const FlashTarget& t)
{
    Json j = Start(FlashMessageKind::target);
    j["password_refused"] = t.passwordRefused;
    j["version"] = t.version;
    j["cpu"] = Wire(t.cpu);
    j["application"] = Wire(t.app);
    Json ranges = Json::array();
    // The fixed two ranges match ReadTarget's check for an array of exactly two.
    for (int r = 0; r < 2; ++r) ranges.push_back({{"start", t.rangeStart[r]}, {"length", t.rangeLength[r]}});
    j["ranges"] = ranges;
    j["unit_id"] = t.unitId;
    return Line(j);
}

std::string FLASH_SummaryMessage(const FlashSummary& s)
{
    Json j = Start(FlashMessageKind::summary);
    j["status"] = s.status;
    j["result"] = Wire(s.result);
    j["bytes"] = s.bytes;
    j["ranges"] = Wire(s.ranges);
    j["crc"] = Wire(s.crc);
    j["seconds"] = s.seconds;
    j["reason"] = Wire(s.reason);
    j["data_bytes"] = s.dataBytes;
    j["step"] = Wire(s.step);
    j["cause"] = Wire(s.cause);
    Json areas = Json::array();
    for (const FlashArea& a : s.areas) areas.push_back({{"start", a.start}, {"length", a.length}});
    j["areas"] = areas;
    j["target_crc"] = s.targetCrc;
    j["baud"] = s.baud;
    j["connect_attempts"] = s.connectAttempts;
    return Line(j);
}

bool FLASH_ParseMessage(const std::string& line, FlashMessage* out)
{
    // The library's readers throw for what does not fit; nothing leaves here.
    try {
        // With exceptions turned off, malformed text yields a discarded value instead of a throw.
        const Json j = Json::parse(line, nullptr, false);
        if (j.is_discarded() || !j.is_object()) return false;
        std::string name;
        FlashMessage m;
        if (!Get(j, "kind", &name) || !KindOf(name, &m.kind)) return false;
        bool ok = false;
        switch (m.kind) {
        case FlashMessageKind::log:
        case FlashMessageKind::error:
        case FlashMessageKind::note:
        case FlashMessageKind::jobMessage:
            ok = Get(j, "text", &m.text);
            break;
        case FlashMessageKind::progress:
            // Any key beside "kind" means a bar is shown, and then all its fields must be present.
            m.barOpen = j.size() > 1;
            ok = !m.barOpen || ReadBar(j, &m.bar);
            break;
        case FlashMessageKind::job:
            ok = ReadJob(j, &m.job);
            break;
        case FlashMessageKind::target:
            ok = ReadTarget(j, &m.target);
            break;
        case FlashMessageKind::summary:
            ok = ReadSummary(j, &m.summary);
            break;
        }
        // `out` is written only here, after the whole message has been read.
        if (!ok) return false;
        *out = std::move(m);
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}
