/*
 * Builds the single JSON line that records one run for the report file. FLASH_RecordLine walks a
 * FlashRecord into an insertion-ordered object holding the device, the target, the firmware, one
 * entry per finished job and the run's summary. Target and Job fill the nested objects, Rate and
 * Round derive the rates and times, and TextOrNull turns empty texts into null. The object is
 * dumped compact, with invalid UTF-8 replaced, and ends with a newline so each record is one line.
 */
#include "report.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "link/link_types.h"
#include "platform.h"

#ifndef KFLASH_VERSION
// Records carry this under "kflash" when the build defines no version of its own.
#define KFLASH_VERSION "0.0.0"
#endif

namespace {

using Json = nlohmann::ordered_json;

// Milliseconds are what a run's clock can tell; a rate needs no more than a
// tenth. Divided, not multiplied, by the steps: 0.1 has no exact double.
double Round(double v, double steps) { return std::round(v * steps) / steps; }

// The program's texts (paths, messages) as the report's UTF-8.
Json Text(const std::string& text) { return Json(KF_Utf8(text)); }
// An empty text becomes null rather than "", so readers of the report can tell "none" apart from a
// value.
Json TextOrNull(const std::string& text) { return text.empty() ? Json(nullptr) : Text(text); }

Json Rate(int64_t bytes, double seconds)
{
    // No bytes or no measured time gives null instead of a division by zero; e.g. 1000 bytes in
    // 0.3 s gives 3333.33…, rounded to 3333.3.
    if (bytes <= 0 || seconds <= 0) return nullptr;
    return Round(static_cast<double>(bytes) / seconds, 10);
}

Json Target(const FlashTarget& t)
{
    // An unknown target is null; a refused password gives only password_accepted false, since
    // nothing else about the target was learned.
    if (!t.known) return nullptr;
    Json j;
    j["password_accepted"] = !t.passwordRefused;
    if (t.passwordRefused) return j;
    char version[32];
    // The version is held in hundredths: 123 prints as "1.23" and 105 as "1.05".
    std::snprintf(version, sizeof version, "%u.%02u", t.version / 100, t.version % 100);
    j["bootloader_version"] = version;
    j["cpu"] = Text(t.cpu);
    j["application"] = Text(t.app);
    Json ranges = Json::array();
    for (int r = 0; r < 2; ++r) {
        // The first range is always listed; the second only when its length is non-zero.
        if (r == 1 && t.rangeLength[1] == 0) break;
        ranges.push_back({{"start", t.rangeStart[r]}, {"length", t.rangeLength[r]}});
    }
    j["ranges"] = ranges;
    return j;
}

Json Job(const ConsoleJob& job)
{
    Json j;
    j["step"] = Text(job.title);
    j["result"] = FLASH_JobResultName(job.result);
    // Rounded to milliseconds: 1.23456 s becomes 1.235.
    j["seconds"] = Round(job.seconds, 1000);
    // Jobs that count no bytes report null for both bytes and rate, not zero.
    j["bytes"] = job.countsBytes ? Json(job.bytes) : Json(nullptr);
    j["bytes_per_second"] = job.countsBytes ? Rate(job.bytes, job.seconds) : Json(nullptr);
    j["retries"] = job.retries;
    // A message is kept only for a job that did not end ok.
    j["message"] = job.result == LINK_RESULT_OK ? Json(nullptr) : TextOrNull(job.message);
    return j;
}

}   // namespace

// Any result not listed, including unknown values, is named "error".
const char* FLASH_JobResultName(int result)
{
    switch (result) {
    case LINK_RESULT_OK:
        return "ok";
    case LINK_RESULT_FAILED:
        return "failed";
    case LINK_RESULT_CANCELLED:
        return "cancelled";
    default:
        return "error";
    }
}

std::string FLASH_RecordLine(const FlashRecord& r)
{
    const FlashSummary& s = r.summary;
    Json j;
    j["time"] = KF_IsoTime(r.started);
    j["device"] = Text(r.device);
    j["stable_name"] = TextOrNull(r.stableName);
    j["target"] = Target(r.target);
    if (r.firmware.empty()) {
        j["firmware"] = nullptr;
    } else {
        Json f;
        const std::string full = KF_FullPath(r.firmware);
        // When KF_FullPath yields nothing, the path as given is written instead.
        f["file"] = Text(full.empty() ? r.firmware : full);
        f["file_size"] = r.firmwareFileSize >= 0 ? Json(r.firmwareFileSize) : Json(nullptr);
        f["bytes"] = s.dataBytes >= 0 ? Json(s.dataBytes) : Json(nullptr);
        // The summary uses "-" for "none"; the record turns that, and an empty text, into null.
        f["ranges"] = s.ranges == "-" ? Json(nullptr) : TextOrNull(s.ranges);
        f["crc"] = s.crc == "-" ? Json(nullptr) : TextOrNull(s.crc);
        j["firmware"] = f;
    }
    Json jobs = Json::array();
    for (const ConsoleJob& job : r.jobs) jobs.push_back(Job(job));
    j["jobs"] = jobs;
    j["result"] = Text(s.result);
    j["status"] = s.status;
    // The failed step and the message are written only for a run whose status is non-zero.
    j["failed_step"] = s.status == 0 ? Json(nullptr) : TextOrNull(s.step);
    j["message"] = s.status == 0 ? Json(nullptr) : TextOrNull(s.reason);
    j["seconds"] = Round(s.seconds, 1000);
    j["bytes"] = s.bytes;
    j["bytes_per_second"] = Rate(s.bytes, s.seconds);
    j["kflash"] = KFLASH_VERSION;
    // Names and paths are bytes: what is no UTF-8 is replaced, never thrown at.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}
