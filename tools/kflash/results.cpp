/*
 * Turns what each child run told the parent into an outcome, a final table and the exit status of
 * several runs. FLASH_Outcome starts from the child's own summary and overrides it for a missing
 * summary, a timeout, an unplugged device or a lost record. FLASH_Succeeded is the one test of
 * success behind the table's count, the exit status and the outcome's status. FlashResults owns
 * the log and report files: OpenLog and OpenReport come before Log and Record. Record clears
 * recordsKept_ for good once a write fails, and the destructor closes both files.
 */
#include "results.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "messages.h"
#include "record.h"

namespace {

using Clock = std::chrono::steady_clock;

}   // namespace

bool FLASH_Succeeded(const FlashChild& c)
{
    // All five must hold: e.g. a child that exited 0 and summarised status 0 still fails when it
    // overran or its record was lost.
    return c.status == 0 && c.told.summarised && c.told.summary.status == 0 && !c.overran &&
           c.recordLost.empty();
}

FlashSummary FLASH_Outcome(const FlashChild& c)
{
    FlashSummary s = c.told.summary;
    if (!c.told.summarised) {
        // Without a summary from the child nothing it told is kept; the summary is rebuilt from
        // scratch.
        s = FlashSummary{};
        s.result = "FAILED";
        // One character at a time: GCC 12 at -O3 warns falsely of overlapping
        // copies where a short literal is assigned.
        s.crc.assign(1, '-');
        s.ranges.assign(1, '-');
        // The child's own error text when it sent one, otherwise a text for how the child process
        // ended.
        s.reason = c.told.error.empty() ? KF_EndText(c.status) : c.told.error;
        s.cause = "crashed";
        // A child still running is timed from its steady start to now; an ended one by its
        // recorded start and end.
        s.seconds = c.running ? std::chrono::duration<double>(Clock::now() - c.started).count()
                              : std::chrono::duration<double>(c.endedAt - c.startedAt).count();
    }
    if (c.overran) {
        // Whatever it said on its way out, it was ended for taking too long.
        s.result = "FAILED";
        // The reason is the child's error as told, even if empty; the early return keeps an unplug
        // or a lost record from overriding the timeout.
        s.reason = c.told.error;
        s.cause = "timeout";
        s.status = 1;
        return s;
    }
    // An unplug counts only when the run did not otherwise succeed; e.g. step "Programming target"
    // with reason "no acknowledge" gives "unplugged during Programming target (no acknowledge)".
    if (c.unplugged && !(c.status == 0 && c.told.summarised && c.told.summary.status == 0)) {
        // What the line saw last (no acknowledge) follows from the device's going.
        s.result = "FAILED";
        s.reason = "unplugged during " + (s.step.empty() ? std::string("the run") : s.step) +
                   (s.reason.empty() ? "" : " (" + s.reason + ")");
        s.cause = "unplugged";
        s.status = 1;
    }
    if (!c.recordLost.empty()) {
        // FLASH_RecordLost sets the failure itself; returning here keeps the status below from
        // being recomputed.
        FLASH_RecordLost(&s, c.recordLost);
        return s;
    }
    // 0 on success, otherwise the child's own positive status, else 1; e.g. a child that exited 0
    // but summarised a failure, or one with a negative status, gets 1.
    s.status = FLASH_Succeeded(c) ? 0 : c.status > 0 ? c.status : 1;
    // Only "done" is turned into "FAILED"; a "cancelled" result is kept as it is.
    if (!FLASH_Succeeded(c) && s.result == "done") s.result = "FAILED";
    if (!FLASH_Succeeded(c) && s.cause.empty()) s.cause = "crashed";
    return s;
}

std::string FLASH_ResultText(const FlashChild& c)
{
    const FlashSummary s = FLASH_Outcome(c);
    std::string text = s.result + ", CRC " + FLASH_ShownCrc(s) + ", " + CONSOLE_Duration(s.seconds);
    if (!s.reason.empty()) text += " - " + s.reason;
    return text;
}

std::string FLASH_Table(const std::vector<const FlashChild*>& runs)
{
    // The header row is one of the rows, so the column widths also cover the titles.
    std::vector<std::vector<std::string>> rows{{"device", "result", "CRC", "bytes", "time", "message"}};
    int good = 0;
    for (const FlashChild* c : runs) {
        const FlashSummary s = FLASH_Outcome(*c);
        if (FLASH_Succeeded(*c)) ++good;
        char time[32];
        std::snprintf(time, sizeof time, "%.2f s", s.seconds);
        rows.push_back({c->device, s.result, FLASH_ShownCrc(s), std::to_string(s.bytes), time, s.reason});
    }
    std::vector<size_t> widths(rows[0].size(), 0);
    for (const auto& r : rows)
        for (size_t i = 0; i < r.size(); ++i) widths[i] = r[i].size() > widths[i] ? r[i].size() : widths[i];
    std::string t;
    for (const auto& r : rows) {
        std::string line;
        for (size_t i = 0; i < r.size(); ++i) {
            // Numbers to the right, texts to the left.
            const bool right = i == 3 || i == 4;
            const std::string gap(widths[i] - r[i].size(), ' ');
            line += (i ? "  " : "") + (right ? gap + r[i] : r[i] + gap);
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        // Trailing padding is stripped, so the last column adds no blanks.
        t += line + "\n";
    }
    // A station flashes a device again once a new instrument is plugged in:
    // then the runs are counted, and the devices they ran on as the table
    // names them (a new instrument on the same path may get another node).
    std::set<std::string> devices;
    // Devices are counted by the path string as shown in the table.
    for (const FlashChild* c : runs) devices.insert(c->device);
    const std::string of = "kflash: " + std::to_string(good) + " of " + std::to_string(runs.size());
    // e.g. 4 runs on 4 paths gives "kflash: 3 of 4 devices done"; 4 runs on 2 gives "kflash: 3 of
    // 4 runs done on 2 devices".
    if (devices.size() == runs.size())
        t += of + " devices done\n";
    else
        t += of + " runs done on " + std::to_string(devices.size()) + " devices\n";
    return t;
}

int FLASH_EndOfRuns(const std::vector<const FlashChild*>& runs, bool recordsKept)
{
    // The table is printed first, whatever the status; any failed run wins over the record check.
    KF_Write(KF_STDOUT, FLASH_Table(runs));
    for (const FlashChild* c : runs)
        if (!FLASH_Succeeded(*c)) return FLASH_FAILED;
    return recordsKept ? FLASH_OK : FLASH_FAILED;
}

FlashResults::FlashResults(const FlashArguments& a) : args_(a)
{
    // base_ is filled only when a report is to be kept.
    if (a.hasReport) base_ = FLASH_RecordBase(a);
}

FlashResults::~FlashResults()
{
    KF_CloseRecordFile(report_);
    if (log_) std::fclose(log_);
}

int FlashResults::OpenLog()
{
    if (args_.log.empty()) return FLASH_OK;
    // Opened for appending, so earlier lines of the log are kept.
    log_ = std::fopen(args_.log.c_str(), "a");
    if (log_) return FLASH_OK;
    KF_Write(KF_STDERR,
             "Error: Could not open the log file: " + args_.log + ": " + std::strerror(errno) + "\n");
    return FLASH_FAILED;
}

void FlashResults::Log(const std::string& device, const std::string& text)
{
    if (!log_) return;
    // Each line whole and at once: an operator may follow the file.
    const std::string line =
        KF_IsoTime(std::chrono::system_clock::now()) + " [" + device + "] " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), log_);
    // Flushed after each line, so a reader of the file sees whole lines without waiting for the
    // close.
    std::fflush(log_);
}

int FlashResults::OpenReport()
{
    if (!args_.hasReport) return FLASH_OK;
    std::string error;
    report_ = KF_OpenRecordFile(args_.report, &error);
    if (report_) return FLASH_OK;
    KF_Write(KF_STDERR, "Error: Could not open the report file: " + args_.report + ": " + error + "\n");
    return FLASH_FAILED;
}

std::string FlashResults::Record(const FlashChild& c)
{
    // With no report file open, "" tells the caller there is nothing to complain about.
    if (!report_) return "";
    const FlashRecord r =
        FLASH_MakeRecord(base_, c.device, c.stableName.empty() ? KF_StableName(c.key) : c.stableName,
                         c.startedAt, c.endedAt, c.told.target, FLASH_Outcome(c), c.told.jobs);
    const std::string error = KF_AppendRecord(report_, FLASH_RecordLine(r));
    if (error.empty()) return "";
    // Stays false for the rest of the runs: a later record that does get written does not restore
    // it.
    recordsKept_ = false;
    return FLASH_RecordLostText(c.device, args_.report, error);
}
