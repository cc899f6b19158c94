/*
 * Runs one child process of the flasher per device and folds what each child writes into that
 * device's state. The call order is Start for each device, then Pump in a loop while AnyRunning
 * holds. Pump waits for output and enforces the run limit. It splits the output into lines, hands
 * them to Record, and reaps children whose output closed, writing their report records. On a
 * terminal that is not quiet, Say buffers lines and Draw repaints a board of one row per device in
 * place. Otherwise lines go straight to stdout or stderr. Table builds the closing summary from
 * Outcome and Succeeded.
 */
#include "parent.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>

#include "console_text.h"
#include "report.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Prefix(const FlashChild& c) { return "[" + c.device + "] "; }

// Text that is not a number, or a field left empty, gives 0.
long long Number(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

// A prefix test: rfind anchored at position 0 only matches at the start.
bool ByIdLink(const std::string& path) { return path.rfind("/dev/serial/", 0) == 0; }

// Text already at least `width` long comes back as it is; it is never cut.
std::string Pad(const std::string& text, size_t width)
{
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

}   // namespace

// Example: by-id link L then /dev/ttyUSB0, both with key K, give one device with path /dev/ttyUSB0
// and stableName L. Devices keep the order in which their key first appears.
std::vector<FlashDevice> FLASH_MergeDevices(const std::vector<KfDevice>& found)
{
    std::vector<FlashDevice> devices;
    std::map<std::string, size_t> byKey;
    for (const KfDevice& d : found) {
        const auto at = byKey.find(d.key);
        if (at == byKey.end()) {
            byKey[d.key] = devices.size();
            devices.push_back({d.path, d.key, ByIdLink(d.path) ? d.path : ""});
            continue;
        }
        FlashDevice& known = devices[at->second];
        if (ByIdLink(d.path)) {
            // Only the first by-id link of a device becomes its stable name.
            if (known.stableName.empty()) known.stableName = d.path;
        } else if (ByIdLink(known.path)) {
            // A later plain path replaces a link path, but never an earlier plain path.
            known.path = d.path;
        }
    }
    return devices;
}

FlashParent::FlashParent(const FlashArguments& a, const FlashPlan& plan)
    : args_(a), plan_(plan), terminal_(KF_IsTerminal(KF_STDOUT)), quiet_(a.quiet)
{
}

FlashParent::~FlashParent() { KF_CloseRecordFile(report_); }

// With no report asked for, report_ stays null and WriteRecord writes nothing.
int FlashParent::OpenReport()
{
    if (!args_.hasReport) return FLASH_OK;
    std::string error;
    report_ = KF_OpenRecordFile(args_.report, &error);
    if (report_) return FLASH_OK;
    KF_Write(KF_STDERR, "Error: Could not open the report file: " + args_.report + ": " + error + "\n");
    return FLASH_FAILED;
}

FlashChild* FlashParent::Start(const FlashDevice& device, bool probe, bool ownGroup)
{
    // children_ is a deque, so the returned pointer and pointers to earlier children stay valid as
    // more are added.
    children_.emplace_back();
    FlashChild& c = children_.back();
    c.device = device.path;
    c.key = device.key;
    c.stableName = device.stableName;
    c.probe = probe;
    // Wall-clock time is kept for the report; the steady clock measures durations and the run
    // limit.
    c.startedAt = std::chrono::system_clock::now();
    c.started = Clock::now();
    if (KF_SpawnSelf(FLASH_ChildArguments(args_, device.path, probe), ownGroup, &c.process)) {
        c.running = true;
    } else {
        c.error = "could not start kflash for this device";
        c.status = 127;
        if (!probe) WriteRecord(c);
    }
    return &c;
}

bool FlashParent::AnyRunning() const
{
    for (const FlashChild& c : children_)
        if (c.running) return true;
    return false;
}

void FlashParent::PassStop(int stop)
{
    for (const FlashChild& c : children_)
        if (c.running) KF_SendStop(c.process, stop);
}

std::vector<FlashChild*> FlashParent::Pump(KfDeviceWatch* watch, int timeoutMs)
{
    std::vector<KfProcess*> processes;
    std::vector<FlashChild*> owners;
    // Only children whose output is still open are waited on. `ready` is indexed like `owners`.
    for (FlashChild& c : children_) {
        if (!c.running || c.process.output < 0) continue;
        processes.push_back(&c.process);
        owners.push_back(&c);
    }
    std::vector<char> ready;
    KF_WaitForEvents(processes, watch, timeoutMs, &ready);
    // Checked on every pump, even when nothing came, so the run limit is enforced within one
    // `timeoutMs` of being passed.
    EndOverrunning();
    for (size_t i = 0; i < owners.size(); ++i)
        if (ready[i]) ReadFrom(*owners[i]);
    std::vector<FlashChild*> ended;
    for (FlashChild& c : children_) {
        // ReadFrom sets output to -1 on end of output; a running child in that state is reaped
        // here, and KF_WaitExit waits for it.
        if (!c.running || c.process.output >= 0) continue;
        // Its output has ended: so has the child, or it is about to.
        c.status = KF_WaitExit(c.process);
        c.running = false;
        if (!c.probe) WriteRecord(c);
        ended.push_back(&c);
    }
    return ended;
}

void FlashParent::EndOverrunning()
{
    // A run that takes longer than every wait it has is stuck: told to end,
    // and ended hard if it does not within seconds.
    constexpr auto kGrace = std::chrono::seconds(5);
    // A limit of 0 or less means no limit. Probes are never limited.
    if (plan_.runLimitSeconds <= 0) return;
    const auto now = Clock::now();
    for (FlashChild& c : children_) {
        if (!c.running || c.probe) continue;
        // Example with a limit of 60 s: after 60 s a terminate request is sent. From 5 s after
        // that, every pump while the child still runs kills it.
        if (!c.overran && now - c.started > std::chrono::seconds(plan_.runLimitSeconds)) {
            c.overran = true;
            c.stopSent = now;
            // An error the child reported itself is kept as the reason.
            if (c.error.empty())
                c.error =
                    "took longer than its limit of " + std::to_string(plan_.runLimitSeconds) + " s; ended";
            KF_SendStop(c.process, KF_STOP_TERMINATE);
        } else if (c.overran && now - c.stopSent > kGrace) {
            KF_KillProcess(c.process);
        }
    }
}

void FlashParent::ReadFrom(FlashChild& c)
{
    char buffer[4096];
    for (;;) {
        // Reads until nothing is waiting (-1) or the output has closed (0). A line split across
        // reads waits in `pending`.
        const long n = KF_ReadOutput(c.process, buffer, sizeof buffer);
        if (n > 0) {
            c.pending.append(buffer, static_cast<size_t>(n));
            size_t end;
            while ((end = c.pending.find('\n')) != std::string::npos) {
                const std::string line = c.pending.substr(0, end);
                c.pending.erase(0, end + 1);
                Record(c, line);
            }
            continue;
        }
        if (n < 0) return;
        // The child has closed its output: it is ending.
        if (!c.pending.empty()) Record(c, c.pending);
        c.pending.clear();
        KF_CloseOutput(c.process);
        return;
    }
}

void FlashParent::Record(FlashChild& c, const std::string& line)
{
    // A record is a kind character, then a tab, then its text from index 2. A one-character line
    // is a record with empty text.
    const char kind = line.empty() ? 0 : line[0];
    const bool record = line.size() == 1 || (line.size() > 1 && line[1] == '\t');
    const std::string rest = line.size() > 2 ? line.substr(2) : "";
    if (!record) {
        Say(c, line, true);   // not one of ours: a crash report, a sanitizer
        return;
    }
    // Plain progress lines are printed only when no board is drawn, output is not quiet, and the
    // child is not a probe. Errors and notes are always said.
    const bool plain = !terminal_ && !quiet_ && !c.probe;
    switch (kind) {
    case CONSOLE_RECORD_LOG:
        c.activity = rest;
        if (plain) Say(c, rest, false);
        break;
    case CONSOLE_RECORD_ERROR:
        if (c.error.empty()) c.error = rest;
        Say(c, "Error: " + rest, true);
        break;
    case CONSOLE_RECORD_NOTE:
        Say(c, rest, true);
        break;
    case CONSOLE_RECORD_PROGRESS: {
        const std::vector<std::string> f = CONSOLE_SplitFields(rest);
        // Fewer than five fields closes the bar.
        if (rest.empty() || f.size() < 5) {
            c.barOpen = false;
            break;
        }
        // A new title, or a bar reopened, starts the tenths counted for plain lines again.
        if (!c.barOpen || f[0] != c.bar.title) c.plainTenth = 0;
        c.barOpen = true;
        c.bar.title = f[0];
        c.bar.minimum = Number(f[1]);
        c.bar.maximum = Number(f[2]);
        c.bar.position = Number(f[3]);
        // The fifth field is milliseconds.
        c.bar.seconds = static_cast<double>(Number(f[4])) / 1000.0;
        c.barAt = Clock::now();
        if (plain && CONSOLE_CountsBytes(c.bar)) {
            // Example: 37% gives tenth 3. A plain line is printed only when the tenth passes the
            // last one printed, so at most one line per 10% step.
            const int tenth = CONSOLE_Percent(c.bar) / 10;
            if (tenth > c.plainTenth) {
                c.plainTenth = tenth;
                Say(c, CONSOLE_PlainLine(c.bar), false);
            }
        }
        break;
    }
    case CONSOLE_RECORD_JOB: {
        ConsoleJob job;
        if (!CONSOLE_ParseJob(rest, &job)) break;
        c.jobs.push_back(job);
        if (plain && job.countsBytes) Say(c, CONSOLE_JobLine(job.title, job.bytes, job.seconds), false);
        break;
    }
    case CONSOLE_RECORD_JOB_MESSAGE:
        // Only the first message after a job is attached; a message before any job is dropped.
        if (!c.jobs.empty() && c.jobs.back().message.empty()) c.jobs.back().message = rest;
        break;
    case CONSOLE_RECORD_TARGET:
        FLASH_ParseTarget(rest, &c.target);
        break;
    case CONSOLE_RECORD_SUMMARY:
        // A summary that fails to parse leaves the run unsummarised.
        c.summarised = FLASH_ParseSummary(rest, &c.summary);
        break;
    default:
        Say(c, line, true);
        break;
    }
}

bool FlashParent::Succeeded(const FlashChild& c)
{
    return c.status == 0 && c.summarised && c.summary.status == 0 && !c.overran;
}

// Builds the outcome the child would report, also for a child that ended without a summary or was
// stopped for overrunning.
FlashSummary FlashParent::Outcome(const FlashChild& c)
{
    FlashSummary s = c.summary;
    if (!c.summarised) {
        s = FlashSummary{};
        s.result = "FAILED";
        s.crc = "-";
        s.ranges = "-";
        // Example: a child that crashed without reporting an error gets its reason from
        // KF_EndText(status). Its seconds are counted up to this call.
        s.reason = c.error.empty() ? KF_EndText(c.status) : c.error;
        s.seconds = std::chrono::duration<double>(Clock::now() - c.started).count();
    }
    if (c.overran) {
        // Whatever it said on its way out, it was ended for taking too long.
        s.result = "FAILED";
        s.reason = c.error;
        s.status = 1;
        return s;
    }
    // Example: exit 0 but summary status 2 gives status 1, since only a positive exit status is
    // passed on.
    s.status = Succeeded(c) ? 0 : c.status > 0 ? c.status : 1;
    // A result of "done" from a run that did not succeed is shown as FAILED.
    if (!Succeeded(c) && s.result == "done") s.result = "FAILED";
    return s;
}

std::string FlashParent::ResultText(const FlashChild& c)
{
    const FlashSummary s = Outcome(c);
    std::string text = s.result + ", CRC " + s.crc + ", " + CONSOLE_Duration(s.seconds);
    if (!s.reason.empty()) text += " - " + s.reason;
    return text;
}

void FlashParent::WriteRecord(const FlashChild& c)
{
    if (!report_) return;
    FlashRecord r;
    r.started = c.startedAt;
    r.device = c.device;
    // Without a stable name from the device patterns, one is looked up by key.
    r.stableName = c.stableName.empty() ? KF_StableName(c.key) : c.stableName;
    r.target = c.target;
    r.firmware = plan_.firmware;
    r.firmwareFileSize = plan_.firmwareFileSize;
    r.summary = Outcome(c);
    r.jobs = c.jobs;
    const std::string error = KF_AppendRecord(report_, FLASH_RecordLine(r));
    if (!error.empty()) {
        // A write that fails turns RecordsKept false for the rest of the parent's life.
        recordsKept_ = false;
        Say("Error: Could not write the report file: " + args_.report + ": " + error, true);
    }
}

void FlashParent::Say(const std::string& text, bool error)
{
    // On the board, lines wait in messages_ until Draw or Flush prints them.
    if (terminal_ && !quiet_)
        messages_.push_back(text);
    else
        KF_Write(error ? KF_STDERR : KF_STDOUT, text + "\n");
}

void FlashParent::Say(const FlashChild& c, const std::string& text, bool error)
{
    Say(Prefix(c) + text, error);
}

std::string FlashParent::StateOf(const FlashChild& c, int width) const
{
    if (!c.running) return ResultText(c);
    // Output closed but not reaped yet; Pump normally reaps it in the same call.
    if (c.process.output < 0) return "ended";
    if (c.barOpen) {
        ConsoleBar b = c.bar;
        // Time passed since the last progress record is added, so the shown clock keeps moving
        // between records.
        b.seconds += std::chrono::duration<double>(Clock::now() - c.barAt).count();
        return CONSOLE_BarLine(b, width);
    }
    return c.activity.empty() ? "starting" : c.activity;
}

void FlashParent::Draw(const std::vector<const FlashChild*>& rows, const std::string& footer)
{
    if (!Board()) return;
    const int width = KF_TerminalWidth();
    // The device column is as wide as the longest device name, between 6 and 40 characters.
    size_t devices = 6;
    for (const FlashChild* c : rows) devices = c->device.size() > devices ? c->device.size() : devices;
    if (devices > 40) devices = 40;
    std::string out;
    // Moves the cursor up over the previous board. The buffered messages then print over its top
    // and push the board down.
    if (drawn_ > 0) out += "\x1b[" + std::to_string(drawn_) + "A";
    for (const std::string& m : messages_) out += "\r\x1b[K" + m + "\n";
    messages_.clear();
    int lines = 0;
    for (const FlashChild* c : rows) {
        const int room = width - static_cast<int>(devices) - 2;
        // The state gets whatever columns are left, but never fewer than 20; the line is then cut
        // to the terminal width.
        std::string line = Pad(c->device, devices) + "  " + StateOf(*c, room > 20 ? room : 20);
        if (line.size() > static_cast<size_t>(width)) line.resize(static_cast<size_t>(width));
        out += "\r\x1b[K" + line + "\n";
        ++lines;
    }
    if (!footer.empty()) {
        std::string line = footer;
        if (line.size() > static_cast<size_t>(width)) line.resize(static_cast<size_t>(width));
        out += "\r\x1b[K" + line + "\n";
        ++lines;
    }
    // A board that shrank: the lines below the new one are cleared.
    for (int i = lines; i < drawn_; ++i) out += "\r\x1b[K\n";
    if (drawn_ > lines) out += "\x1b[" + std::to_string(drawn_ - lines) + "A";
    drawn_ = lines;
    KF_Write(KF_STDOUT, out);
}

void FlashParent::Flush()
{
    for (const std::string& m : messages_) KF_Write(KF_STDOUT, m + "\n");
    messages_.clear();
    // The board stays on screen; the next Draw prints below it instead of over it.
    drawn_ = 0;
}

std::string FlashParent::Table(const std::vector<const FlashChild*>& runs) const
{
    std::vector<std::vector<std::string>> rows{{"device", "result", "CRC", "bytes", "time", "message"}};
    int good = 0;
    for (const FlashChild* c : runs) {
        const FlashSummary s = Outcome(*c);
        if (Succeeded(*c)) ++good;
        char time[32];
        std::snprintf(time, sizeof time, "%.2f s", s.seconds);
        rows.push_back({c->device, s.result, s.crc, std::to_string(s.bytes), time, s.reason});
    }
    // Each column is as wide as its longest cell, the header included.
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
        t += line + "\n";
    }
    // Example: 3 runs, 2 succeeded, gives "kflash: 2 of 3 devices done".
    t += "kflash: " + std::to_string(good) + " of " + std::to_string(runs.size()) + " devices done\n";
    return t;
}
