#pragma once
// What kflash needs from the system besides the loader's own seams: its stop
// signals, the terminal, child processes and the wait for their output, the
// serial devices present and their comings and goings, the check of a device
// before the port opens it, and a file that takes whole records. One
// implementation per platform, and a build compiles only its own (posix/ on
// Linux, win32/ on Windows); everything above these calls is portable.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// -- stop requests -------------------------------------------------------------

// The two ways a user asks a run to stop: Ctrl+C, and a termination request
// (a service manager, kill; on Windows Ctrl+Break and the closing of the
// console). The values are the POSIX signal numbers.
constexpr int KF_STOP_INTERRUPT = 2;
constexpr int KF_STOP_TERMINATE = 15;

// Before any thread starts: the stop requests are only ever taken by
// KF_TakeStop, never by a handler, so no system call is cut short and no
// frame is left half written. A reader of the output that goes away must not
// end a flash halfway either.
void KF_BlockStops();
// A pending stop request, taken without waiting; 0 when none.
int KF_TakeStop();
// "SIGINT", "SIGTERM"; on Windows "Ctrl+C", "Ctrl+Break".
const char* KF_StopName(int stop);

// -- output ----------------------------------------------------------------------

constexpr int KF_STDOUT = 1;
constexpr int KF_STDERR = 2;

bool KF_IsTerminal(int stream);
// Columns a line may take without wrapping (79 when unknown).
int KF_TerminalWidth();
// The whole text, retried after interruptions; a reader that went away ends
// it quietly.
void KF_Write(int stream, const std::string& text);

// -- child processes -------------------------------------------------------------

struct KfProcess {
    intptr_t id = -1;       // process id; -1 none
    intptr_t output = -1;   // read end of its stdout and stderr; -1 once closed
};

// Starts this program again with `args` (without the program's own word),
// its stdout and stderr into one pipe that the parent reads. `ownGroup`: a
// Ctrl+C on the terminal does not reach it; the parent passes stops on itself.
bool KF_SpawnSelf(const std::vector<std::string>& args, bool ownGroup, KfProcess* out);
// What the child wrote: > 0 bytes, 0 once it closed its output (it is
// ending), -1 when nothing is there now.
long KF_ReadOutput(KfProcess& p, char* buffer, size_t size);
void KF_CloseOutput(KfProcess& p);
// Waits for its end: its exit status, or 128 + the signal that ended it
// (on Windows the exit code, an exception's code too).
int KF_WaitExit(KfProcess& p);
void KF_SendStop(const KfProcess& p, int stop);
// Ends it at once (a child that does not end when told to).
void KF_KillProcess(const KfProcess& p);
// Why a child that told no result ended, from its status: "ended by signal
// 9", "ended without a result, status 3".
std::string KF_EndText(int status);

// -- serial devices ---------------------------------------------------------------

// A path that matches a pattern, and the device it names: the real path of
// the node, the same for every link to it.
struct KfDevice {
    std::string path;
    std::string key;
};

// Whether -com N names a port by its number (Windows: -com5 is COM5).
#ifdef _WIN32
constexpr bool KF_COM_NUMBERS = true;
#else
constexpr bool KF_COM_NUMBERS = false;
#endif

// A pattern names a folder and, in its last part, the names in it that count
// (`*`, `?` and `[...]` as in the shell): /dev/ttyUSB*, /dev/serial/by-id/*.
// On Windows it names COM ports: COM*, COM1?. "" when it can be used, else
// why not.
std::string KF_CheckPattern(const std::string& pattern);
// The patterns of --ports when none is given: the USB serial adapters (on
// Windows every COM port).
const std::vector<std::string>& KF_DefaultPorts();
// The paths that match the patterns now, in pattern order and by name within
// one; a link whose device is not there is left out.
std::vector<KfDevice> KF_ListDevices(const std::vector<std::string>& patterns);
// The full path of a file that exists ("" when none).
std::string KF_FullPath(const std::string& path);
// The device a path names ("" when none).
std::string KF_DeviceKey(const std::string& path);
// The name the serial port opens for a device as the user named it
// (Windows: \\.\COM12 is COM12).
std::string KF_PortName(const std::string& device);
// The device's stable name: its link under /dev/serial/by-id; "" when none.
std::string KF_StableName(const std::string& key);
// Whether `path` is such a stable link (on Windows ports have none).
bool KF_IsStableLink(const std::string& path);

// Device events in the folders of the patterns (also a folder that does not
// exist yet, such as /dev/serial/by-id before the first USB adapter).
struct KfDeviceWatch;
KfDeviceWatch* KF_WatchDevices(const std::vector<std::string>& patterns, std::string* error);
void KF_CloseWatch(KfDeviceWatch* watch);
// Takes the events that came: true when anything changed in a watched
// folder; the matching paths that went away (removed, moved elsewhere) since
// the last call are added to `gone`, in order, even when a new one of the
// same name has come since.
bool KF_TakeDeviceEvents(KfDeviceWatch* watch, std::vector<std::string>* gone);

// Waits at most `timeoutMs` for output of a child, a device event (`watch`
// may be null) or a stop request. `ready[i]` tells for processes[i].
void KF_WaitForEvents(const std::vector<KfProcess*>& processes, KfDeviceWatch* watch, int timeoutMs,
                      std::vector<char>* ready);

// What `path` is when it cannot be a serial device ("a regular file", "a
// folder"), without opening it; "" when it may be one. A watched folder can
// hold other files.
std::string KF_NotADevice(const std::string& path);

// Whether the device at `path` can be opened as the port opens it. "" when it
// can; otherwise the system's reason ("Permission denied", "No such file or
// directory", "not a serial device", "in use by another program"), with a
// hint when a group the user is not in holds the device.
std::string KF_DeviceProblem(const std::string& path);
// Whether the data file can be read: "" when it can, else the system's
// reason ("No such file or directory").
std::string KF_FileProblem(const std::string& path);

// The hint for a device that belongs to a group the user is not in (POSIX).
std::string KF_GroupHint(const std::string& group);

// Asks the serial driver of the port this process holds open at `path` for
// low latency: received bytes handed on at once, not at the end of a USB
// adapter's latency timer (Linux: the driver's ASYNC_LOW_LATENCY flag).
// *granted tells whether the port now has it; the text says what came of it,
// for the log ("granted", "not offered by this driver (...)").
std::string KF_AskLowLatency(const std::string& path, bool* granted);

// -- records -------------------------------------------------------------------------

// A file that takes one record at a time, each whole: appended in one write,
// on the disk before the call returns. Created when missing.
struct KfRecordFile;
KfRecordFile* KF_OpenRecordFile(const std::string& path, std::string* error);
// `line` ends with its line end. "" when written and synced, else why not.
std::string KF_AppendRecord(KfRecordFile* file, const std::string& line);
void KF_CloseRecordFile(KfRecordFile* file);

// -- time --------------------------------------------------------------------------

// A moment as local time in ISO 8601 with milliseconds and the offset:
// 2024-05-02T14:03:27.042+02:00.
std::string KF_IsoTime(std::chrono::system_clock::time_point when);

// -- the station -----------------------------------------------------------------

// The computer's name, as the report names the station ("" when unknown).
std::string KF_HostName();

// -- text ----------------------------------------------------------------------------

// A text of this program (a path, a message) as UTF-8, for the report: on
// Windows the texts are in the code page of the PC.
std::string KF_Utf8(const std::string& text);
