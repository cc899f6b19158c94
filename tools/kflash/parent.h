#pragma once
// The parent of several runs: one child process of the flasher per device,
// each a whole run of its own (the loader's modules keep their one-port,
// one-worker state), watched through a pipe of records (console.h). Draws a
// line per device on a terminal, tells the children's lines otherwise, keeps
// the report of every run and the table at the end. Used by several devices
// at once, by -device auto and --list, and by the station (--watch).
#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "args.h"
#include "console.h"
#include "console_text.h"
#include "platform.h"
#include "run.h"
#include "summary.h"

// A device as the patterns show it: the path to use, the device it names and
// its stable name. A device reached through several paths is one.
struct FlashDevice {
    std::string path;
    std::string key;
    std::string stableName;
};
// The devices of `found` one each, a path outside /dev/serial preferred (it
// is short), its /dev/serial/by-id link as the stable name.
std::vector<FlashDevice> FLASH_MergeDevices(const std::vector<KfDevice>& found);

struct FlashChild {
    std::string device;
    std::string key;
    std::string stableName;
    bool probe = false;
    KfProcess process;
    bool running = false;   // started and not reaped yet
    std::string pending;    // a record not ended by a line end yet
    bool barOpen = false;
    ConsoleBar bar;
    std::chrono::steady_clock::time_point barAt{};   // when `bar.seconds` was true
    int plainTenth = 0;
    std::string activity;   // the last log line
    std::string error;      // the first error it reported
    bool summarised = false;
    FlashSummary summary;
    FlashTarget target;
    std::vector<ConsoleJob> jobs;
    int status = -1;   // exit status, or 128 + signal
    std::chrono::system_clock::time_point startedAt{};
    std::chrono::steady_clock::time_point started{};
    bool overran = false;                               // ended for taking longer than its limit
    std::chrono::steady_clock::time_point stopSent{};   // when it was told to end
};

class FlashParent {
public:
    FlashParent(const FlashArguments& a, const FlashPlan& plan);
    ~FlashParent();
    FlashParent(const FlashParent&) = delete;
    FlashParent& operator=(const FlashParent&) = delete;

    // FLASH_OK, or FLASH_FAILED after the error was shown.
    int OpenReport();
    bool Board() const { return terminal_ && !quiet_; }

    // Starts the run (or the probe) of one device. `ownGroup`: a Ctrl+C on
    // the terminal reaches only the parent.
    FlashChild* Start(const FlashDevice& device, bool probe, bool ownGroup);
    // Waits up to `timeoutMs` for output and device events, takes what came
    // and reaps the children that ended; those are returned, their report
    // records written.
    std::vector<FlashChild*> Pump(KfDeviceWatch* watch, int timeoutMs);
    bool AnyRunning() const;
    void PassStop(int stop);

    // Whether the run succeeded: status 0 and its summary said so.
    static bool Succeeded(const FlashChild& c);
    // Its outcome as the table has it, also for a child that ended without one.
    static FlashSummary Outcome(const FlashChild& c);
    // "done, CRC ED3B, 27 s", "FAILED, CRC -, 5 s - Could not connect to target".
    static std::string ResultText(const FlashChild& c);

    // A line for the user: above the board on a terminal, else straight out.
    void Say(const std::string& text, bool error);
    void Say(const FlashChild& c, const std::string& text, bool error);
    // Terminal: the lines said since the last call, then one line per child
    // of `rows` (its state or its result) and the footer, in place.
    void Draw(const std::vector<const FlashChild*>& rows, const std::string& footer);
    // Ends the board: what is still to say goes out.
    void Flush();
    // device, result, CRC, bytes, time and why for `runs`; the count line.
    std::string Table(const std::vector<const FlashChild*>& runs) const;
    // False once a record could not be written: the runs may have worked, the
    // record of them has not.
    bool RecordsKept() const { return recordsKept_; }

    std::deque<FlashChild>& Children() { return children_; }

private:
    void EndOverrunning();
    void ReadFrom(FlashChild& c);
    void Record(FlashChild& c, const std::string& line);
    std::string StateOf(const FlashChild& c, int width) const;
    void WriteRecord(const FlashChild& c);

    FlashArguments args_;
    FlashPlan plan_;
    bool terminal_ = false;
    bool quiet_ = false;
    std::deque<FlashChild> children_;   // stable addresses
    int drawn_ = 0;                     // terminal: lines of the board on the screen
    std::vector<std::string> messages_;
    KfRecordFile* report_ = nullptr;
    bool recordsKept_ = true;
};
