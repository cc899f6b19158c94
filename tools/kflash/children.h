#pragma once
// The processes of several runs: one child process of the flasher per
// device, each a whole run of its own (the loader's modules keep their
// one-port, one-worker state), watched through the pipe of its messages
// (messages.h). Used by several devices at once, by -device auto and
// --list, and by the station (--watch).
#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "args.h"
#include "board.h"
#include "platform.h"
#include "results.h"
#include "run.h"
#include "told.h"

// A device as the patterns show it: the path to use, the device it names and
// its stable name. A device reached through several paths is one.
struct FlashDevice {
    std::string path;
    std::string key;
    std::string stableName;
};
// The devices of `found` one each, a path that is no stable link preferred
// (it is short), its stable link (KF_IsStableLink) as the stable name.
std::vector<FlashDevice> FLASH_MergeDevices(const std::vector<KfDevice>& found);

class FlashChildren {
public:
    // `board` shows what the children say, `results` keeps their records.
    FlashChildren(const FlashArguments& a, const FlashPlan& plan, FlashBoard& board, FlashResults& results);
    FlashChildren(const FlashChildren&) = delete;
    FlashChildren& operator=(const FlashChildren&) = delete;

    // Starts the run (or the probe) of one device. `ownGroup`: a Ctrl+C on
    // the terminal reaches only the parent.
    FlashChild* Start(const FlashDevice& device, bool probe, bool ownGroup);
    // Waits up to `timeoutMs` for output and device events, takes what came
    // and reaps the children that ended; those are returned, their records
    // written.
    std::vector<FlashChild*> Pump(KfDeviceWatch* watch, int timeoutMs);
    bool AnyRunning() const;
    void PassStop(int stop);

private:
    void EndOverrunning();
    void ReadFrom(FlashChild& c);
    void Take(FlashChild& c, const std::string& line);
    // The line as the log file (--log) keeps it.
    void LogLine(const FlashChild& c, const std::string& line);
    void Ended(FlashChild& c);

    FlashArguments args_;
    FlashPlan plan_;
    FlashBoard& board_;
    FlashResults& results_;
    std::deque<FlashChild> children_;   // stable addresses
};
