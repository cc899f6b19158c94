/*
 * Starts one child run of the flasher per device, reads each child's output pipe line by line, and
 * reaps a child once its output has closed. Start keeps each FlashChild in a deque, so the
 * pointers it and Pump hand out stay valid as more are added. Pump waits on the open pipes and the
 * device watch, enforces the run limit, and passes whole lines to Take, which shows them on the
 * board and hands them to LogLine for the log. Ended stamps the end, shows what only the parent
 * knows and writes the record. Probes are neither logged nor recorded.
 */
#include "children.h"

#include <map>

#include "messages.h"
#include "record.h"
#include "summary.h"

namespace {

using Clock = std::chrono::steady_clock;

}   // namespace

// Paths with the same key become one entry. Example: stable link S then plain path P, both key K,
// give one device with path P and stableName S; in the other order P stays the path and S fills
// stableName.
std::vector<FlashDevice> FLASH_MergeDevices(const std::vector<KfDevice>& found)
{
    std::vector<FlashDevice> devices;
    std::map<std::string, size_t> byKey;
    for (const KfDevice& d : found) {
        const auto at = byKey.find(d.key);
        if (at == byKey.end()) {
            // An index, not a pointer: push_back may move the elements.
            byKey[d.key] = devices.size();
            devices.push_back({d.path, d.key, KF_IsStableLink(d.path) ? d.path : ""});
            continue;
        }
        FlashDevice& known = devices[at->second];
        if (KF_IsStableLink(d.path)) {
            // Only the first stable link seen becomes the stable name.
            if (known.stableName.empty()) known.stableName = d.path;
        } else if (KF_IsStableLink(known.path)) {
            known.path = d.path;
        }
    }
    return devices;
}

FlashChildren::FlashChildren(const FlashArguments& a, const FlashPlan& plan, FlashBoard& board,
                             FlashResults& results)
    : args_(a), plan_(plan), board_(board), results_(results)
{
}

FlashChild* FlashChildren::Start(const FlashDevice& device, bool probe, bool ownGroup)
{
    // A deque's emplace_back leaves the earlier children where they are, so the pointers returned
    // before stay good.
    children_.emplace_back();
    FlashChild& c = children_.back();
    c.device = device.path;
    c.key = device.key;
    c.stableName = device.stableName;
    c.probe = probe;
    c.startedAt = std::chrono::system_clock::now();
    c.started = Clock::now();
    if (KF_SpawnSelf(FLASH_ChildArguments(args_, device.path, probe), ownGroup, &c.process)) {
        c.running = true;
        if (!probe) results_.Log(c.device, "flashing");
    } else {
        // A failed spawn ends the child at once with status 127, through Ended like any run, so
        // its record is written; it never counts as running, so Pump never reaps it.
        c.told.error = "could not start kflash for this device";
        c.status = 127;
        Ended(c);
    }
    return &c;
}

bool FlashChildren::AnyRunning() const
{
    for (const FlashChild& c : children_)
        if (c.running) return true;
    return false;
}

void FlashChildren::PassStop(int stop)
{
    for (const FlashChild& c : children_)
        if (c.running) KF_SendStop(c.process, stop);
}

std::vector<FlashChild*> FlashChildren::Pump(KfDeviceWatch* watch, int timeoutMs)
{
    std::vector<KfProcess*> processes;
    std::vector<FlashChild*> owners;
    for (FlashChild& c : children_) {
        // A child whose output has already closed is not waited on; the loop below reaps it.
        if (!c.running || c.process.output < 0) continue;
        processes.push_back(&c.process);
        owners.push_back(&c);
    }
    std::vector<char> ready;
    // ready[i] belongs to owners[i]; both follow the order of processes.
    KF_WaitForEvents(processes, watch, timeoutMs, &ready);
    // The run limit is checked once per pump, so an overrun is seen within one wait.
    EndOverrunning();
    for (size_t i = 0; i < owners.size(); ++i)
        if (ready[i]) ReadFrom(*owners[i]);
    std::vector<FlashChild*> ended;
    for (FlashChild& c : children_) {
        if (!c.running || c.process.output >= 0) continue;
        // Its output has ended: so has the child, or it is about to.
        c.status = KF_WaitExit(c.process);
        c.running = false;
        Ended(c);
        ended.push_back(&c);
    }
    return ended;
}

void FlashChildren::Ended(FlashChild& c)
{
    c.endedAt = std::chrono::system_clock::now();
    if (c.probe) return;
    results_.Log(c.device, "ended: " + FLASH_ResultText(c));
    // What the parent alone knows of a run's end (the device went, the run
    // overran or ended without a word) goes where errors go, as the run's own do.
    const FlashSummary outcome = FLASH_Outcome(c);
    // Only causes the parent alone can judge are shown here; the child's own errors came through
    // its messages.
    if (outcome.cause == "unplugged" || outcome.cause == "timeout" || outcome.cause == "crashed")
        board_.Say(c, "Error: " + outcome.reason, true);
    // A record that could not be written is shown as an error too.
    c.recordLost = results_.Record(c);
    if (!c.recordLost.empty()) board_.Say(c, "Error: " + c.recordLost, true);
}

void FlashChildren::EndOverrunning()
{
    // A run that takes longer than every wait it has is stuck: told to end,
    // and ended hard if it does not within seconds.
    constexpr auto kGrace = std::chrono::seconds(5);
    // A limit of 0 or below means no limit.
    if (plan_.runLimitSeconds <= 0) return;
    const auto now = Clock::now();
    for (FlashChild& c : children_) {
        if (!c.running || c.probe) continue;
        // Example: a limit of 60 s sends TERMINATE at the first pump after 60 s; a pump more than
        // 5 s after that kills the process.
        if (!c.overran && now - c.started > std::chrono::seconds(plan_.runLimitSeconds)) {
            c.overran = true;
            c.stopSent = now;
            // An error the child already told is kept as the reason.
            if (c.told.error.empty())
                c.told.error =
                    "took longer than its limit of " + std::to_string(plan_.runLimitSeconds) + " s; ended";
            KF_SendStop(c.process, KF_STOP_TERMINATE);
        } else if (c.overran && now - c.stopSent > kGrace) {
            KF_KillProcess(c.process);
        }
    }
}

void FlashChildren::ReadFrom(FlashChild& c)
{
    char buffer[4096];
    for (;;) {
        // Reads until nothing more is there (below 0) or the output has closed (0), so one ready
        // event drains the pipe.
        const long n = KF_ReadOutput(c.process, buffer, sizeof buffer);
        if (n > 0) {
            c.pending.append(buffer, static_cast<size_t>(n));
            size_t end;
            while ((end = c.pending.find('\n')) != std::string::npos) {
                const std::string line = c.pending.substr(0, end);
                // A line not yet ended stays in pending for the next read.
                c.pending.erase(0, end + 1);
                Take(c, line);
            }
            continue;
        }
        if (n < 0) return;
        // The child has closed its output: it is ending.
        if (!c.pending.empty()) Take(c, c.pending);
        c.pending.clear();
        KF_CloseOutput(c.process);
        return;
    }
}

void FlashChildren::Take(FlashChild& c, const std::string& line)
{
    if (!c.probe) LogLine(c, line);
    std::vector<FlashShown> shown;
    // A line that is no message goes to the board as it stands, as an error.
    if (!FLASH_TakeLine(c.told, line, board_.Plain() && !c.probe, &shown)) {
        board_.Say(c, line, true);   // not one of ours: a crash report, a sanitizer
        return;
    }
    for (const FlashShown& s : shown) board_.Say(c, s.text, s.error);
}

void FlashChildren::LogLine(const FlashChild& c, const std::string& line)
{
    FlashMessage m;
    // A line that does not parse goes to the log as it stands.
    if (!FLASH_ParseMessage(line, &m)) {
        results_.Log(c.device, line);
        return;
    }
    switch (m.kind) {
    case FlashMessageKind::log:
    case FlashMessageKind::note:
        results_.Log(c.device, m.text);
        break;
    case FlashMessageKind::error:
        results_.Log(c.device, "Error: " + m.text);
        break;
    case FlashMessageKind::job:
        results_.Log(c.device, CONSOLE_JobLine(m.job.title, m.job.bytes, m.job.seconds) + " (" +
                                   FLASH_JobResultName(m.job.result) + ")");
        break;
    case FlashMessageKind::target:
        results_.Log(c.device, "Target: " + FLASH_TargetText(m.target));
        break;
    case FlashMessageKind::summary:
        results_.Log(c.device, FLASH_SummaryLine(m.summary));
        break;
    default:   // the bar: its numbers are in the job's line
        break;
    }
}
