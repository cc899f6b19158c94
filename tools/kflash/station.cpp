// The production bench: every device of the patterns is flashed as it is
// plugged in, several at once, and not again until it has been unplugged.
// The system tells when a device comes or goes (KF_WatchDevices); nothing
// looks at the folders in between.
#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "board.h"
#include "children.h"
#include "fleet.h"
#include "results.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTickMs = 100;
// A device node comes before the system has given it its group and its
// links: the run starts once that is done.
constexpr auto kSettle = std::chrono::milliseconds(300);

// One device, from its plugging in to its unplugging.
struct Slot {
    FlashDevice device;
    bool present = false;
    Clock::time_point startAt{};   // when its run may start
    bool waiting = false;          // plugged in, its run not started yet
    FlashChild* run = nullptr;     // its last run
    bool again = false;            // plugged in anew while its last run still ran
    bool skipped = false;          // no serial device: told once, never flashed
    int order = 0;                 // the board shows the devices in the order they came
};

struct Station {
    FlashChildren* children = nullptr;
    FlashBoard* board = nullptr;
    std::map<std::string, Slot> slots;          // by device key
    std::map<std::string, std::string> keyOf;   // path -> device key, as last seen
    std::vector<const FlashChild*> runs;
    int order = 0;
    bool stopping = false;   // the first Ctrl+C: no new devices
    bool cancelled = false;
    int done = 0, failed = 0;
    int jobs = 0;   // --jobs: at most this many runs at once; 0 no limit
};

std::string Tally(const Station& s)
{
    int running = 0;
    for (const auto& [key, slot] : s.slots)
        if (slot.run && slot.run->running) ++running;
    std::string text = "kflash: " + std::to_string(s.done) + " done, " + std::to_string(s.failed) + " failed";
    if (running) text += ", " + std::to_string(running) + " running";
    if (s.cancelled)
        text += " - cancelling";
    else if (s.stopping)
        text += " - no new devices; Ctrl+C again cancels";
    return text;
}

void Unplugged(Station& s, Slot& slot)
{
    if (!slot.present) return;
    slot.present = false;
    slot.waiting = false;
    slot.again = false;
    if (slot.skipped) return;
    // A run that fails now fails for this.
    if (slot.run && slot.run->running) slot.run->unplugged = true;
    if (!s.board->Shown()) s.board->Say("[" + slot.device.path + "] unplugged", false);
}

void Plugged(Station& s, const FlashDevice& d)
{
    Slot& slot = s.slots[d.key];
    if (slot.present) {
        // Another path to a device already here (its by-id link, which comes later).
        if (slot.device.stableName.empty()) slot.device.stableName = d.stableName;
        return;
    }
    slot.device = d;
    slot.present = true;
    slot.order = ++s.order;
    const std::string what = KF_NotADevice(d.path);
    slot.skipped = !what.empty();
    if (slot.skipped) {
        s.board->Say("[" + d.path + "] skipped: not a serial device (" + what + ")", false);
        return;
    }
    if (s.stopping) {
        s.board->Say("[" + d.path + "] plugged in; not taken, as no new devices are taken now", false);
        return;
    }
    if (slot.run && slot.run->running) {
        slot.again = true;   // its run ends first: the old instrument is gone
        return;
    }
    slot.waiting = true;
    slot.startAt = Clock::now() + kSettle;
    if (!s.board->Shown()) s.board->Say("[" + d.path + "] plugged in", false);
}

// What the patterns show now, against what they showed: new devices, and
// those gone (also those that went away and came back since the last look).
void Look(Station& s, const std::vector<std::string>& ports, const std::vector<std::string>& gone)
{
    for (const std::string& path : gone) {
        const auto key = s.keyOf.find(path);
        if (key == s.keyOf.end()) continue;
        const auto slot = s.slots.find(key->second);
        if (slot != s.slots.end()) Unplugged(s, slot->second);
        s.keyOf.erase(key);
    }
    const std::vector<KfDevice> found = KF_ListDevices(ports);
    const std::vector<FlashDevice> now = FLASH_MergeDevices(found);
    std::set<std::string> present;
    s.keyOf.clear();
    for (const KfDevice& d : found) s.keyOf[d.path] = d.key;
    for (const FlashDevice& d : now) present.insert(d.key);
    for (auto& [key, slot] : s.slots)
        if (!present.count(key)) Unplugged(s, slot);
    for (const FlashDevice& d : now) Plugged(s, d);
}

void StartDue(Station& s)
{
    const auto now = Clock::now();
    int running = 0;
    for (const auto& [key, slot] : s.slots) running += slot.run && slot.run->running ? 1 : 0;
    // In the order they came: a device that waits for its turn keeps its place.
    std::vector<std::pair<int, Slot*>> due;
    for (auto& [key, slot] : s.slots)
        if (slot.present && slot.waiting && !s.stopping && now >= slot.startAt)
            due.push_back({slot.order, &slot});
    std::sort(due.begin(), due.end());
    for (auto& [order, slotAt] : due) {
        Slot& slot = *slotAt;
        if (s.jobs > 0 && running >= s.jobs) return;
        ++running;
        const std::string key = slot.device.key;
        slot.waiting = false;
        FlashDevice d = slot.device;
        if (d.stableName.empty()) d.stableName = KF_StableName(key);
        // Its own process group: the first Ctrl+C on the terminal is the
        // station's, and must not cancel the running flashes.
        slot.run = s.children->Start(d, false, true);
        s.runs.push_back(slot.run);
        if (!s.board->Shown()) s.board->Say("[" + d.path + "] flashing", false);
    }
}

void Ended(Station& s, FlashChild* c)
{
    if (FLASH_Succeeded(*c))
        ++s.done;
    else
        ++s.failed;
    s.board->Say(c->device + "  " + FLASH_ResultText(*c), false);
    if (!s.board->Shown()) s.board->Say(Tally(s), false);
    for (auto& [key, slot] : s.slots) {
        if (slot.run != c || !slot.again) continue;
        // A new instrument came while the run of the old one ended.
        slot.again = false;
        slot.waiting = !s.stopping;
        slot.startAt = Clock::now() + kSettle;
    }
}

std::vector<const FlashChild*> BoardRows(const Station& s)
{
    std::vector<std::pair<int, const FlashChild*>> rows;
    for (const auto& [key, slot] : s.slots)
        if (slot.run && (slot.present || slot.run->running)) rows.push_back({slot.order, slot.run});
    std::vector<const FlashChild*> out;
    std::sort(rows.begin(), rows.end());
    for (const auto& r : rows) out.push_back(r.second);
    return out;
}

}   // namespace

int STATION_Run(const FlashArguments& a)
{
    FlashPlan plan;
    if (const int status = FLASH_CheckPlan(a, &plan)) return status;
    FlashBoard board(a.quiet);
    FlashResults results(a);
    if (const int status = results.OpenReport()) return status;
    if (const int status = results.OpenLog()) return status;
    FlashChildren children(a, plan, board, results);
    const std::vector<std::string>& ports = FLASH_Ports(a);
    std::string error;
    KfDeviceWatch* watch = KF_WatchDevices(ports, &error);
    if (!watch) {
        KF_Write(KF_STDERR, "Error: cannot watch for devices: " + error + "\n");
        return FLASH_FAILED;
    }
    Station s;
    s.children = &children;
    s.board = &board;
    s.jobs = a.jobs;
    std::string watching;
    for (const std::string& p : ports) watching += (watching.empty() ? "" : " ") + p;
    board.Say("kflash: watching " + watching + " for instruments; Ctrl+C ends", false);
    std::vector<std::string> gone;
    Look(s, ports, gone);
    for (;;) {
        for (FlashChild* c : children.Pump(watch, kTickMs)) Ended(s, c);
        gone.clear();
        if (KF_TakeDeviceEvents(watch, &gone)) Look(s, ports, gone);
        if (const int stop = KF_TakeStop()) {
            if (stop == KF_STOP_INTERRUPT && !s.stopping) {
                s.stopping = true;
                for (auto& [key, slot] : s.slots) slot.waiting = false;
                if (!board.Shown()) board.Say(Tally(s), false);
            } else if (!s.cancelled) {
                s.stopping = true;
                s.cancelled = true;
                for (auto& [key, slot] : s.slots) slot.waiting = false;
                // The stop as it came: a SIGTERM is named SIGTERM in the runs' records.
                children.PassStop(stop);
                if (!board.Shown()) board.Say(Tally(s), false);
            }
        }
        StartDue(s);
        if (s.stopping && !children.AnyRunning()) break;
        board.Draw(BoardRows(s), Tally(s));
    }
    KF_CloseWatch(watch);
    board.Draw(BoardRows(s), Tally(s));
    board.Flush();
    if (s.runs.empty()) {
        KF_Write(KF_STDOUT, "kflash: no device was flashed\n");
        return FLASH_FAILED;
    }
    return FLASH_EndOfRuns(s.runs, results.RecordsKept());
}
