// Several runs at once: the devices given, or those found by asking every
// device of the patterns who it is (one connect request each, nothing more).
#include "fleet.h"

#include <set>
#include <string>
#include <vector>

#include "board.h"
#include "children.h"
#include "results.h"

namespace {

constexpr int kTickMs = 100;

std::string Joined(const std::vector<std::string>& patterns)
{
    std::string text;
    for (const std::string& p : patterns) text += (text.empty() ? "" : ", ") + p;
    return text;
}

// Asks every device of the patterns (but those in `skip`) for its identity,
// all at once; the ones that answered with an identity frame, in the order
// of the patterns. `*stopped`: a stop request that came meanwhile, passed on.
std::vector<const FlashChild*> Find(FlashChildren& children, FlashBoard& board, const FlashArguments& a,
                                    const std::set<std::string>& skip, int* stopped)
{
    std::vector<const FlashChild*> probes;
    for (const FlashDevice& d : FLASH_MergeDevices(KF_ListDevices(FLASH_Ports(a)))) {
        // Only serial devices are asked; a pattern may match other files too.
        if (skip.count(d.key) || !KF_NotADevice(d.path).empty()) continue;
        probes.push_back(children.Start(d, true, false));
    }
    while (children.AnyRunning()) {
        children.Pump(nullptr, kTickMs);
        if (const int stop = KF_TakeStop()) {
            children.PassStop(stop);
            *stopped = stop;
        }
    }
    board.Flush();
    std::vector<const FlashChild*> found;
    for (const FlashChild* p : probes)
        if (p->status == 0 && p->told.target.known) found.push_back(p);
    return found;
}

}   // namespace

int FLEET_Run(const FlashArguments& a)
{
    FlashPlan plan;
    if (const int status = FLASH_CheckPlan(a, &plan)) return status;
    FlashBoard board(a.quiet);
    FlashResults results(a);
    if (const int status = results.OpenReport()) return status;
    if (const int status = results.OpenLog()) return status;
    FlashChildren children(a, plan, board, results);

    std::vector<FlashDevice> devices;
    std::set<std::string> keys;
    for (const std::string& d : a.devices) {
        devices.push_back({d, KF_DeviceKey(d), ""});
        keys.insert(devices.back().key.empty() ? d : devices.back().key);
    }
    if (a.autoDevice) {
        int stopped = 0;
        const std::vector<const FlashChild*> found = Find(children, board, a, keys, &stopped);
        if (stopped) {
            // Asked to stop while looking: nothing is flashed.
            KF_Write(KF_STDERR, std::string("Error: Cancelled by ") + KF_StopName(stopped) + "\n");
            return FLASH_FAILED;
        }
        for (const FlashChild* f : found) {
            board.Say(f->device + ": " + FLASH_TargetText(f->told.target), false);
            devices.push_back({f->device, f->key, f->stableName});
        }
        board.Flush();
        if (devices.empty()) {
            KF_Write(KF_STDERR, "Error: no instrument answers on " + Joined(FLASH_Ports(a)) + "\n");
            return FLASH_FAILED;
        }
    }

    // At most --jobs at once (a hub or a supply that cannot feed them all):
    // the next device starts as soon as a run has ended.
    std::vector<const FlashChild*> runs;
    size_t next = 0;
    bool stopped = false;
    auto startDue = [&] {
        while (!stopped && next < devices.size()) {
            int running = 0;
            for (const FlashChild* r : runs) running += r->running ? 1 : 0;
            if (a.jobs > 0 && running >= a.jobs) return;
            runs.push_back(children.Start(devices[next++], false, false));
        }
    };
    startDue();
    auto drawnAt = std::chrono::steady_clock::time_point{};
    while (children.AnyRunning()) {
        children.Pump(nullptr, kTickMs);
        // Children in the terminal's process group have a Ctrl+C already; one
        // started elsewhere or a stop sent to this process alone needs it passed on.
        if (const int stop = KF_TakeStop()) {
            children.PassStop(stop);
            stopped = true;
        }
        startDue();
        // Messages come every few milliseconds from each child; the screen is
        // redrawn at most at every tick.
        if (std::chrono::steady_clock::now() - drawnAt >= std::chrono::milliseconds(kTickMs)) {
            board.Draw(runs, "");
            drawnAt = std::chrono::steady_clock::now();
        }
    }
    if (next < devices.size()) {
        std::string never;
        for (size_t i = next; i < devices.size(); ++i) never += (never.empty() ? "" : ", ") + devices[i].path;
        board.Say("Error: Cancelled before their turn, not flashed: " + never, true);
    }
    board.Draw(runs, "");
    board.Flush();
    const int status = FLASH_EndOfRuns(runs, results.RecordsKept());
    return next < devices.size() ? FLASH_FAILED : status;
}

int FLEET_List(const FlashArguments& a)
{
    FlashPlan plan;
    if (const int status = FLASH_CheckPlan(a, &plan)) return status;
    FlashBoard board(a.quiet);
    FlashResults results(a);
    FlashChildren children(a, plan, board, results);
    int stopped = 0;
    const std::vector<const FlashChild*> found = Find(children, board, a, {}, &stopped);
    if (stopped) {
        KF_Write(KF_STDERR, std::string("Error: Cancelled by ") + KF_StopName(stopped) + "\n");
        return FLASH_FAILED;
    }
    size_t width = 6;
    for (const FlashChild* f : found) width = f->device.size() > width ? f->device.size() : width;
    for (const FlashChild* f : found) {
        std::string line =
            f->device + std::string(width - f->device.size() + 2, ' ') + FLASH_TargetText(f->told.target);
        if (!f->stableName.empty()) line += " (" + f->stableName + ")";
        KF_Write(KF_STDOUT, line + "\n");
    }
    if (found.empty()) {
        KF_Write(KF_STDERR, "kflash: no instrument answers on " + Joined(FLASH_Ports(a)) + "\n");
        return FLASH_FAILED;
    }
    return FLASH_OK;
}
