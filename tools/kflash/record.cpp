/*
 * Builds the one-line JSON record of a run. FLASH_RecordBase gathers, once per kflash run, what
 * every record shares: station, firmware hash and size, and the options with any password value
 * hidden. FLASH_MakeRecord joins that base with one device's times, target, summary and jobs.
 * FLASH_RecordLine turns the result into an ordered JSON object, with keys in a fixed order and
 * null for each unknown value, ending in a line end. FLASH_RecordLost turns a summary into a
 * failure when its record could not be written.
 */
#include "record.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "link/link_types.h"
#include "platform.h"
#include "sha256.h"

#ifndef KFLASH_VERSION
// The value of the record's "kflash" key when the build defines no version.
#define KFLASH_VERSION "0.0.0"
#endif

namespace {

using Json = nlohmann::ordered_json;

// Milliseconds are what a run's clock can tell; a rate needs no more than a
// tenth. Divided, not multiplied, by the steps: 0.1 has no exact double.
double Round(double v, double steps) { return std::round(v * steps) / steps; }

// The program's texts (paths, messages) as the report's UTF-8.
Json Text(const std::string& text) { return Json(KF_Utf8(text)); }
// An empty text is written as JSON null, never as "".
Json TextOrNull(const std::string& text) { return text.empty() ? Json(nullptr) : Text(text); }

Json Rate(int64_t bytes, double seconds)
{
    if (bytes <= 0 || seconds <= 0) return nullptr;
    // Zero or unknown bytes or time give null instead of 0 or infinity. 1000 bytes in 3 s gives
    // 333.33…, then 3333, then 333.3.
    return Round(static_cast<double>(bytes) / seconds, 10);
}

std::string Hex(int64_t v)
{
    char text[24];
    // Uppercase hex without a prefix: 6699 gives "1A2B". The only caller passes values of 0 or
    // more.
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(v));
    return text;
}

int64_t FileSize(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return -1;
    int64_t size = -1;
    // The size comes from seeking to the end; -1 when the file cannot be opened or the seek fails.
    if (std::fseek(f, 0, SEEK_END) == 0) size = static_cast<int64_t>(std::ftell(f));
    std::fclose(f);
    return size;
}

// Every range of the report in one form: its start and its length.
Json Range(uint32_t start, uint32_t length) { return {{"start", start}, {"length", length}}; }

Json Target(const FlashTarget& t)
{
    if (!t.known) return nullptr;
    Json j;
    j["password_accepted"] = !t.passwordRefused;
    // A refused password gives an object holding only password_accepted false.
    if (t.passwordRefused) return j;
    char version[32];
    // The version counts hundredths: 203 gives "2.03".
    std::snprintf(version, sizeof version, "%u.%02u", t.version / 100, t.version % 100);
    j["bootloader_version"] = version;
    j["cpu"] = Text(t.cpu);
    j["application"] = Text(t.app);
    Json ranges = Json::array();
    for (int r = 0; r < 2; ++r) {
        // The first range is always written; the second only when its length is nonzero.
        if (r == 1 && t.rangeLength[1] == 0) break;
        ranges.push_back(Range(t.rangeStart[r], t.rangeLength[r]));
    }
    j["ranges"] = ranges;
    return j;
}

Json Firmware(const FlashRecordBase& b, const FlashSummary& s)
{
    if (b.firmware.empty()) return nullptr;
    Json f;
    const std::string full = KF_FullPath(b.firmware);
    // Falls back to the path as given when realpath fails, for example because the file is gone.
    f["file"] = Text(full.empty() ? b.firmware : full);
    f["file_size"] = b.firmwareFileSize >= 0 ? Json(b.firmwareFileSize) : Json(nullptr);
    f["sha256"] = TextOrNull(b.firmwareSha256);
    f["bytes"] = s.dataBytes >= 0 ? Json(s.dataBytes) : Json(nullptr);
    if (s.dataBytes < 0) {
        f["ranges"] = nullptr;
    } else {
        Json ranges = Json::array();
        for (const FlashArea& a : s.areas) ranges.push_back(Range(a.start, a.length));
        f["ranges"] = ranges;
    }
    // Both "-" and "" are written as null.
    f["crc"] = s.crc == "-" ? Json(nullptr) : TextOrNull(s.crc);
    return f;
}

Json Job(const ConsoleJob& job)
{
    Json j;
    j["step"] = Text(job.title);
    j["result"] = FLASH_JobResultName(job.result);
    j["seconds"] = Round(job.seconds, 1000);
    j["bytes"] = job.countsBytes ? Json(job.bytes) : Json(nullptr);
    j["bytes_per_second"] = job.countsBytes ? Rate(job.bytes, job.seconds) : Json(nullptr);
    j["requests"] = job.requests;
    j["retries"] = job.retries;
    j["sync_reads"] = job.syncReads;
    j["in_doubt"] = job.inDoubt;
    j["bytes_proven"] = job.provenBytes;
    const bool failed = job.result != LINK_RESULT_OK;
    // target_said, address and value are filled only when the step failed and the target reported
    // something; otherwise all three are null.
    const bool said = failed && job.said != CONSOLE_SAID_NOTHING;
    j["target_said"] = !said                              ? Json(nullptr)
                       : job.said == CONSOLE_SAID_REFUSED ? Json("refused")
                                                          : Json("holds");
    j["address"] = said ? Json(job.address) : Json(nullptr);
    j["value"] = said ? Json(job.value) : Json(nullptr);
    j["message"] = failed ? TextOrNull(job.message) : Json(nullptr);
    return j;
}

}   // namespace

// Every other code, unknown ones included, is "failed".
const char* FLASH_JobResultName(int result)
{
    switch (result) {
    case LINK_RESULT_OK:
        return "ok";
    case LINK_RESULT_CANCELLED:
        return "cancelled";
    default:
        return "failed";
    }
}

const char* FLASH_RunResultName(const std::string& result)
{
    // Only the exact text "done" is "ok"; "FAILED" and any other unknown text give "failed".
    if (result == "done") return "ok";
    if (result == "cancelled") return "cancelled";
    return "failed";
}

std::string FLASH_OptionShown(const std::string& word)
{
    static const std::string kPassword = "password";
    // A word longer than the prefix and starting with '-' or '/' is checked: "-Password=x" becomes
    // "-Password(given)", with the original case kept. A bare "-password" is left as it is.
    if (word.size() <= 1 + kPassword.size() || (word[0] != '-' && word[0] != '/')) return word;
    for (size_t i = 0; i < kPassword.size(); ++i) {
        const char c = word[1 + i];
        // Lowercases ASCII letters only.
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kPassword[i]) return word;
    }
    return word.substr(0, 1 + kPassword.size()) + "(given)";
}

FlashRecordBase FLASH_RecordBase(const FlashArguments& a)
{
    FlashRecordBase b;
    b.station = a.hasStation ? a.station : KF_HostName();
    b.operatorName = a.operatorName;
    b.firmware = a.file;
    if (!a.file.empty()) {
        std::string error;
        // The error text is not kept; an unreadable file leaves the hash empty, which the record
        // writes as null.
        b.firmwareSha256 = SHA256_OfFile(a.file, &error);
        b.firmwareFileSize = FileSize(a.file);
    }
    for (const std::string& w : a.words) b.options.push_back(FLASH_OptionShown(w));
    if (a.verifyRead) b.options.push_back("--verify-read");
    if (a.hasSettings) b.settings = a.settings;
    // Without a unit id, address and length stay 0.
    if (!a.unitId.empty()) {
        b.unitAddress = a.unitAddress;
        b.unitLength = a.unitLength;
    }
    return b;
}

FlashRecord FLASH_MakeRecord(const FlashRecordBase& base, const std::string& device,
                             const std::string& stableName, std::chrono::system_clock::time_point started,
                             std::chrono::system_clock::time_point ended, const FlashTarget& target,
                             const FlashSummary& summary, const std::vector<ConsoleJob>& jobs)
{
    FlashRecord r;
    r.base = base;
    r.started = started;
    r.ended = ended;
    r.device = device;
    r.stableName = stableName;
    r.target = target;
    r.summary = summary;
    r.jobs = jobs;
    return r;
}

void FLASH_RecordLost(FlashSummary* s, const std::string& text)
{
    s->status = 1;
    s->result = "FAILED";
    s->cause = "record";
    s->reason = text;
    s->step = "Report file";
}

std::string FLASH_RecordLostText(const std::string& device, const std::string& report, const std::string& why)
{
    return "Could not write the record of " + device + " to the report file " + report + ": " + why;
}

std::string FLASH_RecordLine(const FlashRecord& r)
{
    const FlashSummary& s = r.summary;
    Json j;
    j["started"] = KF_IsoTime(r.started);
    j["ended"] = KF_IsoTime(r.ended);
    j["station"] = Text(r.base.station);
    j["operator"] = TextOrNull(r.base.operatorName);
    j["device"] = Text(r.device);
    j["stable_name"] = TextOrNull(r.stableName);
    j["target"] = Target(r.target);
    // Null unless the target returned a unit id; the address and length come from the base.
    if (r.target.unitId.empty())
        j["unit_id"] = nullptr;
    else
        j["unit_id"] = {{"address", r.base.unitAddress},
                        {"length", r.base.unitLength},
                        {"hex", r.target.unitId},
                        {"text", Text(FLASH_UnitText(r.target.unitId))}};
    j["target_crc"] = s.targetCrc >= 0 ? Json(Hex(s.targetCrc)) : Json(nullptr);
    j["firmware"] = Firmware(r.base, s);
    j["baud"] = s.baud > 0 ? Json(s.baud) : Json(nullptr);
    Json options = Json::array();
    for (const std::string& o : r.base.options) options.push_back(Text(o));
    j["options"] = options;
    j["settings"] = TextOrNull(r.base.settings);
    j["connect_attempts"] = s.connectAttempts >= 0 ? Json(s.connectAttempts) : Json(nullptr);
    Json jobs = Json::array();
    for (const ConsoleJob& job : r.jobs) jobs.push_back(Job(job));
    j["jobs"] = jobs;
    j["result"] = FLASH_RunResultName(s.result);
    j["status"] = s.status;
    // Failed step, message and reason are written only for a nonzero status, and an empty reason
    // (cause) is written as null.
    j["failed_step"] = s.status == 0 ? Json(nullptr) : TextOrNull(s.step);
    j["message"] = s.status == 0 ? Json(nullptr) : TextOrNull(s.reason);
    j["reason"] = s.status == 0 || s.cause.empty() ? Json(nullptr) : Json(s.cause);
    j["seconds"] = Round(s.seconds, 1000);
    j["bytes"] = s.bytes;
    j["bytes_per_second"] = Rate(s.bytes, s.seconds);
    j["kflash"] = KFLASH_VERSION;
    // Names and paths are bytes: what is no UTF-8 is replaced, never thrown at.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}
