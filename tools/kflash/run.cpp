// One run: the loader's start-up, argument walk, wait for the target and
// command timer, on a console. The command bodies are the loader's
// (link reports, Auto, Verify checksum) or follow its command-line bodies
// (read back, relocate, save as) over the image this run holds.
#include "run.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console.h"
#include "data/mem_image.h"
#include "discovery.h"
#include "firmware.h"
#include "latency.h"
#include "link/btl.h"
#include "link/com.h"
#include "link/link.h"
#include "link/view_log.h"
#include "messages.h"
#include "shell/app_data.h"
#include "shell/cmdline.h"
#include "shell/com_settings.h"
#include "shell/data_commands.h"
#include "shell/jobs.h"
#include "shell/unattended.h"
#include "platform.h"
#include "report.h"
#include "sha256.h"
#include "summary.h"
#include "support/report.h"
#include "support/resource_ids.h"
#include "support/settings.h"
#include "support/settings_store.h"
#include "support/texts.h"
#include "support/util.h"
#include "support/util_sys.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kServeTick = std::chrono::milliseconds(5);   // how often the console's signal is looked at

// Module state. Main thread only, except the atomics the link worker sets.
struct {
    MemImage* image = nullptr;    // the current data; owned here
    bool executing = false;       // a queued command runs
    bool exitRequested = false;   // the exit command ran
    bool interruptReported = false;
    bool targetKnown = false;   // `target` holds the last connected target's record
    bool targetShown = false;
    bool refusalSent = false;   // the parent has heard of a refused password
    bool sendsImage = false;    // the options queue a job that sends the image (Program, Auto)
    bool fitChecked = false;    // the image was found to fit before the first job that changes the target
    bool verifyRead = false;    // --verify-read
    TargetInfo target{};
    std::string failedStep;    // the first step after which the run had failed
    std::string failedCause;   // ... and why, one of FLASH_REASONS
    int failedId = 0;          // ... the command it was, when it was one
    // The worker's connect: 1 in bit 32 and the data generation it saw.
    std::atomic<uint64_t> crcAsked{0};
    // Connect requests written until the target first answered; -1 before.
    std::atomic<int64_t> connectRequests{-1};
    uint32_t baud = 0;    // the rate the device was opened with
    std::string unitId;   // the bytes read at --unit-id, in hex; "" before
} g_run;

MemImage* CurrentImage() { return g_run.image; }

void OnConnected()
{
    g_run.crcAsked.store((uint64_t{1} << 32) | APP_DataGeneration());
    // Worker thread, where the line's totals are kept: before the first job
    // every request written was a connect request.
    int64_t none = -1;
    g_run.connectRequests.compare_exchange_strong(none, static_cast<int64_t>(BTL_LineRecord().requests));
}

// The data commands' home for the current data: this run holds it.
void ReplaceImage(MemImage* image)
{
    if (g_run.image) MEM_Free(g_run.image);
    g_run.image = image;
}

std::string Hex(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X", v);
    return text;
}

// What an identity frame told, from the link's record of it or from the
// frame itself (both name the fields alike).
template <class Identity> FlashTarget TargetFrom(const Identity& id, bool passwordRefused)
{
    FlashTarget f;
    f.known = true;
    f.passwordRefused = passwordRefused;
    if (f.passwordRefused) return f;
    f.version = id.version;
    f.cpu = id.cpu_name;
    f.app = id.app_name;
    for (int r = 0; r < 2; ++r) {
        f.rangeStart[r] = id.range_start[r];
        f.rangeLength[r] = id.range_length[r];
    }
    return f;
}

FlashTarget TargetOf(const TargetInfo& t)
{
    return TargetFrom(t, t.connected == 0 && t.password_refused != 0);
}

// The step after which the run has failed, the first one only, and why.
void NoteStep(const char* step, const char* cause, int id = 0)
{
    if (!APP_GetRunFailed() || !g_run.failedStep.empty()) return;
    g_run.failedStep = step;
    g_run.failedCause = cause;
    g_run.failedId = id;
}

void ReportInterrupt()
{
    if (g_run.interruptReported) return;
    g_run.interruptReported = true;
    APP_Error((std::string("Cancelled by ") + KF_StopName(CONSOLE_Signal())).c_str());
}

// What the loader's GUI thread does between commands: the reports of the
// worker, the CRC after a connect, and here the signal of the console.
void Serve()
{
    APP_ShowQueuedErrors();
    const uint64_t asked = g_run.crcAsked.exchange(0);
    if (asked && static_cast<uint32_t>(asked) == APP_DataGeneration()) APP_FileCrc();
    TargetInfo t;
    if (LINK_GetTargetInfo(&t) && t.connected) {
        g_run.target = t;
        g_run.targetKnown = true;
        if (!g_run.targetShown) {
            const FlashTarget f = TargetOf(t);
            CONSOLE_Line("Target: " + FLASH_TargetText(f));
            CONSOLE_Message(FLASH_TargetMessage(f));
        }
        g_run.targetShown = true;
    } else if (t.password_refused && !g_run.targetShown && !g_run.refusalSent) {
        // An instrument, but not for this password: the parent's record says so.
        g_run.refusalSent = true;
        CONSOLE_Message(FLASH_TargetMessage(TargetOf(t)));
    }
    if (CONSOLE_Signal()) ReportInterrupt();
}

// -- commands ------------------------------------------------------------------------

// Why a command that failed without a failed job failed (a job that failed
// names its own reason: FLASH_JobReason).
const char* CauseOf(int id)
{
    switch (id) {
    case IDM_TARGET_VERIFY_CRC:
    case IDM_TARGET_AUTO:
        return "crc";
    case IDM_TARGET_CHECK_BLANK:
        return "verify";
    case IDM_CMD_READ_BACK:
        return "read";
    case IDM_CMD_RELOCATE:
    case IDM_CMD_SAVE_AS:
        return "data";
    default:
        return "write";
    }
}

const char* StepOf(int id)
{
    switch (id) {
    case IDM_TARGET_CHECK_BLANK:
        return "Check blank";
    case IDM_TARGET_VERIFY_CRC:
        return "Verify checksum";
    case IDM_TARGET_CLEAR:
        return "Clear target";
    case IDM_TARGET_PROGRAM:
        return "Programming target";
    case IDM_TARGET_MAKE_VALID:
        return "Make valid";
    case IDM_TARGET_AUTO:
        // A step of Auto whose job failed names itself; a failure without
        // one is the comparison of the checksums.
        return "Verify checksum";
    case IDM_CMD_READ_BACK:
        return "Read back";
    case IDM_CMD_RELOCATE:
        return "Relocate";
    case IDM_CMD_SAVE_AS:
        return "Save as";
    default:
        return "";
    }
}

bool ChangesTarget(int id)
{
    return id == IDM_TARGET_CLEAR || id == IDM_TARGET_PROGRAM || id == IDM_TARGET_MAKE_VALID ||
           id == IDM_TARGET_AUTO;
}

bool SendsImage(int id) { return id == IDM_TARGET_PROGRAM || id == IDM_TARGET_AUTO; }

// Before a run that is to put the image in changes the target at all, and
// again before each job that sends it (a relocation may lie between): an
// image that the target cannot take whole is refused while the instrument
// still holds what it had. Unlike the loader, data outside the ranges is
// refused too: nobody is there to decide about a half-flashed instrument.
bool ImageFits(int id)
{
    if (!ChangesTarget(id) || !(SendsImage(id) || (g_run.sendsImage && !g_run.fitChecked))) return true;
    uint32_t first = 0;
    std::string why;
    if (LINK_CheckImageFit(g_run.image, &first, &why) == LINK_FIT_OK) {
        g_run.fitChecked = true;
        return true;
    }
    ViewLog_Print(("Firmware refused: " + why + "\r\n").c_str());
    APP_Error(("Firmware refused: " + why).c_str());
    NoteStep("Firmware check", "firmware");
    CMDLINE_Stop();
    return false;
}

// The loader's body of the command (the list's), and the exit as this run has it.
void Dispatch(int id)
{
    if (id == IDM_EXIT)
        g_run.exitRequested = true;
    else if (ImageFits(id))
        APP_RunListCommand(id);
    NoteStep(StepOf(id), CauseOf(id), id);
    // Byte-for-byte proof of what was just written, when asked for: the
    // checksum misses some corruptions and everything outside the ranges.
    if (g_run.verifyRead && SendsImage(id) && !APP_GetRunFailed() && CMDLINE_IsActive()) {
        APP_RunListCommand(IDM_TARGET_VERIFY_LOADED);
        NoteStep(TXT_VERIFY_LOADED_PROGRAM, "verify", IDM_TARGET_VERIFY_LOADED);
    }
}

// The loader's executor: one command at a time, nothing while one runs.
void Execute(int id, int)
{
    if (g_run.executing) return;
    g_run.executing = true;
    Dispatch(id);
    CMDLINE_CommandDone();
    g_run.executing = false;
}

// The module's warning box, which an unattended run leaves out.
void EchoCommandLineError(const char* text, const char* caption)
{
    // A report without a caption (an option no row knows) is the loader's
    // box without one.
    APP_MessageBox(nullptr, text, caption ? (*caption ? caption : "kflash") : nullptr,
                   APP_MB_ICONEXCLAMATION);
}

// -- start-up --------------------------------------------------------------------------

// The port as the options leave it, before any device is touched: the
// settings are taken and checked against a port that opens nothing. The
// device itself is opened once everything else is known to be right.
int DeferredOpen(const char*, ComHandle* out)
{
    *out = 1;
    return 0;
}
int DeferredQueues(ComHandle, uint32_t, uint32_t) { return 0; }
int DeferredTimeouts(ComHandle, const ComTimeouts&) { return 0; }
int DeferredState(ComHandle, const ComDcb&) { return 0; }
int DeferredWrite(ComHandle, const uint8_t*, uint32_t) { return 1; }
uint32_t DeferredRead(ComHandle, uint8_t*, uint32_t) { return 0; }
void DeferredClose(ComHandle) {}
uint32_t DeferredDiscard(ComHandle, uint8_t*, uint32_t) { return 0; }
const ComDeviceOps kDeferredPort = {DeferredOpen,  DeferredQueues, DeferredTimeouts, DeferredState,
                                    DeferredWrite, DeferredRead,   DeferredClose,    DeferredDiscard};

void SetUp()
{
    g_run.sendsImage = false;
    g_run.fitChecked = false;
    g_run.verifyRead = false;
    APP_SetGuiThread();
    APP_SetImageFinder(CurrentImage);
    {
        // The loader's notice for an empty read back shows in no unattended
        // run; here it fails the run, as nothing was read that later
        // commands expect.
        AppDataHost host;
        host.replace = ReplaceImage;
        host.emptyReadBackIsError = true;
        APP_SetDataHost(host);
    }
    LINK_SetConnectHook(OnConnected);
    LINK_SetJobEndHook(CONSOLE_JobEnded);
    CMDLINE_Init("kflash", "", IDM_EXIT, Execute);
    CMDLINE_SetErrorEcho(EchoCommandLineError);
}

bool UseSettings(const FlashArguments& a)
{
    if (!a.hasSettings) {
        APP_SettingsUseReadOnly("");
        return true;
    }
    const UtilFile f = UTIL_OpenFile(a.settings.c_str(), UTIL_OPEN_READ | UTIL_OPEN_SHARE_READ);
    if (f == UTIL_INVALID_FILE) {
        const std::string text = UTIL_OpenFailureText("Could not open file", a.settings.c_str(),
                                                      UTIL_LastOpenError(), "Filename syntax is incorrect!");
        APP_Error(text.c_str());
        return false;
    }
    UTIL_CloseFile(f);
    APP_SettingsUseReadOnly(a.settings);
    return true;
}

// The loader's stored port settings (APP_LoadComSettings) on the deferred
// port: no ports are probed.
void TakeStoredPortSettings()
{
    // The loader's reader of the stored settings; the device is this run's own.
    COM_Settings w = APP_ReadStoredComSettings(0);
    std::snprintf(w.port_name, sizeof w.port_name, "%s", "kflash");
    COM_ResetModule();
    COM_SetDeviceOps(&kDeferredPort);
    COM_Reconfigure(w);
}

void LoadPassword()
{
    char password[APP_PASSWORD_SIZE] = {};
    APP_GetSettingString("Password", "Contents", password, sizeof password);
    APP_SetPassword(password, static_cast<int>(std::strlen(password)));
}

// Walks the loader's option words as its start-up does (nobody reads a box:
// unattended from the first word on); false for an option that no row
// knows. An exit is implied when no word asks for one: kflash always ends by
// itself.
bool WalkWords(const std::vector<std::string>& words)
{
    const CmdLineOption* table = FLASH_OptionTable();
    std::vector<const char*> argv;
    bool asksExit = false;
    for (const std::string& w : words) {
        argv.push_back(w.c_str());
        if (CMDLINE_AsksForExit(w.c_str() + 1, table)) asksExit = true;
        if (SendsImage(CMDLINE_OptionCommand(w.c_str() + 1, table))) g_run.sendsImage = true;
    }
    static const char kExit[] = "-exit";
    if (!asksExit) argv.push_back(kExit);
    CMDLINE_SetUnattended(true);
    const CmdLineWalk walk = CMDLINE_Walk(static_cast<int>(argv.size()), argv.data(), table, nullptr);
    return walk.known;
}

// The data file can be read at all: its name and the system's reason when not.
bool CheckDataFile(const std::string& path)
{
    const std::string problem = KF_FileProblem(path);
    if (problem.empty()) return true;
    APP_Error(("File could not be opened: " + path + ": " + problem).c_str());
    return false;
}

bool RefuseFirmware(const std::string& why)
{
    APP_Error(("Firmware refused: " + why).c_str());
    return false;
}

// The firmware as the options name it: its hash when one is expected, its
// format, and the loader's reader of that format. The loader's own open
// guesses the format from the first byte; where the options or the name
// decide otherwise the file is read as they say, with the same log lines.
bool OpenFirmware(const FlashArguments& a)
{
    if (!CheckDataFile(a.file)) return false;
    std::ifstream in(a.file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in.good() && !in.eof()) return RefuseFirmware(a.file + ": could not be read");
    const std::string text = bytes.str();
    if (!a.expectSha256.empty()) {
        Sha256 hash;
        SHA256_Start(&hash);
        SHA256_Add(&hash, text.data(), text.size());
        const std::string problem = FW_CheckSha256(a.expectSha256, SHA256_Hex(&hash));
        if (!problem.empty()) return RefuseFirmware(a.file + ": " + problem);
    }
    const FirmwareFormat format = FW_Classify(a.file, text, a.format);
    if (!format.problem.empty()) return RefuseFirmware(format.problem);
    const int guessed = APP_DetectFileType(a.file.c_str());
    if (guessed < 0) return false;
    if (guessed == format.type) return APP_OpenDataFile(a.file.c_str()) == 0;
    MemImage* image = nullptr;
    if (APP_ReadDataFile(a.file.c_str(), format.type, &image) != 0) return false;
    ReplaceImage(image);
    APP_NoteNewData();
    UTIL_CopyText(g_appData.dataFileName, sizeof g_appData.dataFileName, a.file.c_str());
    g_appData.dataFileType = format.type;
    char line[400];
    std::snprintf(line, sizeof line, TXT_FILE_OPENED_LINE, a.file.c_str());
    ViewLog_Print(line);
    std::snprintf(line, sizeof line, TXT_NUMBER_OF_BYTES_LINE, static_cast<int>(MEM_GetByteCount(image)));
    ViewLog_Print(line);
    std::snprintf(line, sizeof line, TXT_RANGE_OF_FILE_LINE, MEM_GetLowestAddress(image),
                  MEM_GetHighestAddress(image));
    ViewLog_Print(line);
    return true;
}

// Everything a run checks before it touches a port, in this order: the
// settings file, the options (a usage error), the data file.
int Prepare(const FlashArguments& a)
{
    if (!UseSettings(a)) {
        NoteStep("Settings file", "settings");
        return FLASH_FAILED;
    }
    TakeStoredPortSettings();
    if (APP_GetRunFailed()) {
        NoteStep("Settings file", "settings");
        return FLASH_FAILED;
    }
    APP_LoadTimeouts();
    LoadPassword();
    g_run.verifyRead = a.verifyRead;
    if (!WalkWords(a.words) || APP_GetRunFailed()) {
        NoteStep("Command line", "usage");
        CONSOLE_Stderr(FLASH_UsageHint());
        return FLASH_USAGE;
    }
    if (!a.file.empty() && !OpenFirmware(a)) {
        APP_SetRunFailed();
        NoteStep("Data file", "firmware");
        return FLASH_FAILED;
    }
    return FLASH_OK;
}

// The device in place of the deferred port, with the settings the options
// left: its path and the system's reason when it cannot be opened.
bool OpenDevice(const std::string& device)
{
    const std::string problem = KF_DeviceProblem(device);
    if (!problem.empty()) {
        APP_Error(("Port not available: " + device + ": " + problem).c_str());
        return false;
    }
    COM_Settings s{};
    COM_GetSettings(&s);
    COM_ResetModule();
    COM_SetDeviceOps(FLASH_LowLatencyPort(COM_PlatformDevice(), KF_AskLowLatency));
    std::string name = KF_PortName(device);
    if (name.size() >= static_cast<size_t>(COM_PORT_NAME_SIZE)) {
        // A long by-id link: the device it names has a short name.
        const std::string real = KF_DeviceKey(device);
        if (!real.empty() && real.size() < static_cast<size_t>(COM_PORT_NAME_SIZE)) {
            name = real;
        } else {
            APP_Error(("Device name too long: " + device).c_str());
            return false;
        }
    }
    std::snprintf(s.port_name, sizeof s.port_name, "%s", name.c_str());
    if (COM_Reconfigure(s) != 0) return false;
    g_run.baud = s.baud_rate;
    const std::string latency = FLASH_LatencyOutcome();
    if (!latency.empty()) {
        const std::string line = "Low latency: " + latency +
                                 (FLASH_LatencyGranted() ? "" : "; the port goes on as it is") + "\r\n";
        ViewLog_Print(line.c_str());
    }
    return true;
}

// --unit-id: the instrument's own serial number, read where the factory
// keeps it, before anything changes the target. False when it could not
// be read: the run fails here, before the clear.
bool ReadUnitId(const FlashArguments& a)
{
    if (a.unitId.empty()) return true;
    auto* image = static_cast<MemImage*>(LINK_ReadBack(0, a.unitAddress, a.unitLength));
    std::string hex;
    for (uint32_t i = 0; image && i < a.unitLength; ++i) {
        const int b = MEM_GetByte(image, a.unitAddress + i);
        if (b < 0) break;
        static const char kDigits[] = "0123456789ABCDEF";
        hex += kDigits[(b >> 4) & 0xF];
        hex += kDigits[b & 0xF];
    }
    if (image) MEM_Free(image);
    if (hex.size() != 2 * static_cast<size_t>(a.unitLength)) {
        const std::string why = CONSOLE_LastLog();
        APP_Error(("Could not read the unit id at " + Hex(a.unitAddress) + (why.empty() ? "" : ": " + why))
                      .c_str());
        APP_SetRunFailed();
        return false;
    }
    g_run.unitId = hex;
    CONSOLE_Line("Unit id: " + FLASH_UnitText(hex) + " (" + hex + ")");
    FlashTarget t = TargetOf(g_run.target);
    t.unitId = hex;
    CONSOLE_Message(FLASH_TargetMessage(t));
    return true;
}

// What this run serves while it waits: the reports of the worker, the
// console's signal. false once the run is to end.
bool ServeFor(uint32_t ms)
{
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        Serve();
        if (CONSOLE_Signal() || g_run.exitRequested) return false;
        const auto now = Clock::now();
        if (now >= until) return true;
        std::this_thread::sleep_for(std::min<Clock::duration>(kServeTick, until - now));
    }
}

// -- the end ---------------------------------------------------------------------------------

std::string Ranges(MemImage* image)
{
    if (!image || MEM_Lock(image) != 0) return "-";
    std::string text;
    int shown = 0;
    for (const MemArea* a = image->first; a; a = a->next, ++shown) {
        if (shown == 4) {
            text += ", ... (" + std::to_string(image->areaCount) + " ranges)";
            break;
        }
        text += (text.empty() ? "" : ", ") + Hex(a->start) + "-" + Hex(a->start + a->length - 1);
    }
    MEM_Unlock(image);
    return text.empty() ? "-" : text;
}

std::vector<FlashArea> Areas(MemImage* image)
{
    std::vector<FlashArea> areas;
    if (!image || MEM_Lock(image) != 0) return areas;
    for (const MemArea* a = image->first; a; a = a->next) areas.push_back({a->start, a->length});
    MEM_Unlock(image);
    return areas;
}

FlashSummary Summarise(double seconds)
{
    FlashSummary s;
    s.status = APP_GetRunFailed() ? 1 : 0;
    s.result = CONSOLE_Signal() ? "cancelled" : s.status ? "FAILED" : "done";
    int64_t programmed = 0, read = 0;
    bool programmedAny = false;
    const std::vector<ConsoleJob> jobs = CONSOLE_FinishedJobs();
    const ConsoleJob* failedJob = nullptr;
    for (const ConsoleJob& j : jobs) {
        if (j.result != LINK_RESULT_OK && !failedJob) failedJob = &j;
        if (!j.countsBytes) continue;
        if (j.code == LINK_JOB_PROGRAM) {
            programmed += j.bytes;
            programmedAny = true;
        } else if (j.code == LINK_JOB_READ_BACK) {
            read += j.bytes;
        }
    }
    s.bytes = programmedAny ? programmed : read;
    s.ranges = Ranges(g_run.image);
    s.dataBytes = g_run.image ? static_cast<int64_t>(MEM_GetByteCount(g_run.image)) : -1;
    s.crc.assign(1, '-');
    if (g_run.image && g_run.targetKnown) s.crc = Hex(APP_ImageCrc(g_run.image, g_run.target));
    s.areas = Areas(g_run.image);
    if (g_run.targetKnown && g_run.target.target_crc != LINK_CRC_UNKNOWN)
        s.targetCrc = g_run.target.target_crc;
    s.baud = g_run.baud;
    if (g_run.baud != 0) {
        // Never connected: every request written was a connect request.
        const int64_t connects = g_run.connectRequests.load();
        s.connectAttempts = connects >= 0 ? connects : static_cast<int64_t>(BTL_LineRecord().requests);
    }
    s.seconds = seconds;
    if (s.status) {
        s.reason = CONSOLE_FirstError();
        if (s.reason.empty()) s.reason = CONSOLE_LastLog();
        s.step = failedJob ? failedJob->title : g_run.failedStep;
        s.cause = CONSOLE_Signal() ? "cancelled"
                  : failedJob      ? FLASH_JobReason(*failedJob)
                                   : g_run.failedCause;
        if (s.cause.empty()) s.cause = "write";
        // The comparison of Auto or Verify checksum names both checksums.
        const bool compared = g_run.failedId == IDM_TARGET_AUTO || g_run.failedId == IDM_TARGET_VERIFY_CRC;
        if (!failedJob && compared && s.targetCrc >= 0 && s.crc != "-")
            s.reason = "Verify checksum failed: the target reports CRC " +
                       Hex(static_cast<uint32_t>(s.targetCrc)) + ", the data's is " + s.crc;
    }
    return s;
}

int64_t FileSize(const std::string& path)
{
    std::FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
    if (!f) return -1;
    int64_t size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = static_cast<int64_t>(std::ftell(f));
    std::fclose(f);
    return size;
}

}   // namespace

int64_t FLASH_RunLimitSeconds(int64_t dataBytes, uint32_t baud, int32_t connectMs, int32_t clearMs,
                              int32_t blankMs, int32_t crcMs)
{
    auto positive = [](int32_t ms) { return ms > 0 ? static_cast<int64_t>(ms) : 0; };
    const int64_t rate = baud ? baud : 1200;
    const int64_t connect = connectMs == 0 ? 60000 : positive(connectMs);
    const int64_t line = (dataBytes > 0 ? dataBytes : 0) * 11 * 1000 / rate;
    const int64_t ms =
        connect + positive(clearMs) + positive(blankMs) + 2 * positive(crcMs) + 4 * line + 60000;
    return (ms + 999) / 1000;
}

int FLASH_CheckPlan(const FlashArguments& a, FlashPlan* plan)
{
    // The parent shows errors only: its runs show the rest.
    CONSOLE_Start(CONSOLE_PLAIN, true);
    SetUp();
    int status = Prepare(a);
    if (status == FLASH_OK && CONSOLE_Signal()) {
        ReportInterrupt();
        status = FLASH_FAILED;
    }
    APP_ShowQueuedErrors();
    COM_Settings port{};
    COM_GetSettings(&port);
    plan->firmware = a.file;
    plan->firmwareFileSize = FileSize(a.file);
    plan->runLimitSeconds =
        FLASH_RunLimitSeconds(g_run.image ? MEM_GetByteCount(g_run.image) : 0, port.baud_rate,
                              APP_GetTimeout(APP_TIMEOUT_CONNECT), APP_GetTimeout(APP_TIMEOUT),
                              APP_GetTimeout(APP_TIMEOUT_CHECK_BLANK), APP_GetTimeout(APP_TIMEOUT_GET_CRC));
    COM_ResetModule();
    COM_SetDeviceOps(nullptr);
    CONSOLE_Stop();
    ReplaceImage(nullptr);
    return status;
}

int FLASH_Probe(const FlashArguments& a)
{
    CONSOLE_Start(CONSOLE_CHILD, true);
    SetUp();
    int found = 1;
    if (Prepare(a) == FLASH_OK && !a.devices.empty() && OpenDevice(a.devices.front())) {
        // One connect request and nothing else: a device that does not answer
        // it with an identity frame is left alone. The answer may take as
        // long as a run's connect would wait; a stop ends the wait at once.
        COM_Settings s{};
        COM_GetSettings(&s);
        char password[APP_PASSWORD_SIZE] = {};
        APP_GetPassword(password);
        const int length = static_cast<int>(strnlen(password, BTL_MAX_PASSWORD));
        uint8_t reply[BTL_REPLY_BUFFER] = {};
        int L = 0;
        COM_SetAbortCheck([] { return CONSOLE_Signal() != 0; });
        const bool answered =
            BTL_Exchange(BTL_CMD_CONNECT, reinterpret_cast<const uint8_t*>(password), length,
                         FLASH_ProbeRule(s.baud_rate, APP_GetTimeout(APP_TIMEOUT_CONNECT)), reply, &L) == 0;
        COM_SetAbortCheck(nullptr);
        BtlIdentity id{};
        if (answered && BTL_ParseIdentity(reply, L, &id) >= 0) {
            CONSOLE_Message(FLASH_TargetMessage(TargetFrom(id, id.password_result != 0)));
            found = 0;
        }
    }
    APP_ShowQueuedErrors();
    COM_Shutdown();
    CONSOLE_Stop();
    ReplaceImage(nullptr);
    return found;
}

int FLASH_Run(const FlashArguments& a)
{
    const auto started = Clock::now();
    const auto startedAt = std::chrono::system_clock::now();
    ConsoleMode mode = a.child ? CONSOLE_CHILD : KF_IsTerminal(KF_STDOUT) ? CONSOLE_TERMINAL : CONSOLE_PLAIN;
    CONSOLE_Start(mode, a.quiet);
    SetUp();

    bool linkStarted = false, reachedDevice = false;
    KfRecordFile* report = nullptr;
    int status = Prepare(a);
    if (status == FLASH_OK && a.hasReport) {
        std::string error;
        report = KF_OpenRecordFile(a.report, &error);
        if (!report) {
            APP_Error(("Could not open the report file: " + a.report + ": " + error).c_str());
            NoteStep("Report file", "record");
            status = FLASH_FAILED;
        }
    }
    if (status == FLASH_OK) {
        reachedDevice = true;
        if (!OpenDevice(a.devices.front())) {
            NoteStep("Open port", "port");
        } else {
            LINK_Start();
            linkStarted = true;
            APP_WaitForTarget(ServeFor);
            Serve();
            if (LINK_IsConnected() && ReadUnitId(a)) {
                APP_RunCommandList(ServeFor);
                Serve();
            } else if (LINK_IsConnected()) {
                NoteStep("Unit id", "read");
                CMDLINE_Stop();
            } else if (!CONSOLE_Signal()) {
                // What the target said, when it said anything.
                APP_Error(g_run.refusalSent ? "Could not connect to target: the target refused the password"
                                            : "Could not connect to target");
                NoteStep("Connect", g_run.refusalSent ? "password" : "connect");
                CMDLINE_Stop();
            }
        }
    }
    if (CONSOLE_Signal()) ReportInterrupt();
    CONSOLE_MuteLog();
    if (linkStarted) LINK_Stop();
    APP_ShowQueuedErrors();
    COM_Shutdown();
    FlashSummary summary = Summarise(std::chrono::duration<double>(Clock::now() - started).count());
    if (report && reachedDevice) {
        FlashTarget target;
        if (g_run.targetKnown) {
            target = TargetOf(g_run.target);
        } else if (g_run.refusalSent) {
            target.known = true;
            target.passwordRefused = true;
        }
        target.unitId = g_run.unitId;
        const std::string device = a.devices.front();
        const FlashRecord r =
            FLASH_MakeRecord(FLASH_RecordBase(a), device, KF_StableName(KF_DeviceKey(device)), startedAt,
                             std::chrono::system_clock::now(), target, summary, CONSOLE_FinishedJobs());
        const std::string error = KF_AppendRecord(report, FLASH_RecordLine(r));
        if (!error.empty()) {
            // The flash may have worked, but its record is missing: not a success.
            FLASH_RecordLost(&summary, FLASH_RecordLostText(device, a.report, error));
            APP_Error(summary.reason.c_str());
            APP_ShowQueuedErrors();
        }
    }
    // Every failed run tells why where errors go, also one whose job only logged it.
    if (status != FLASH_USAGE && summary.status != 0 && CONSOLE_FirstError().empty() &&
        !summary.reason.empty()) {
        APP_Error(summary.reason.c_str());
        APP_ShowQueuedErrors();
    }
    if (status != FLASH_USAGE) CONSOLE_Final(FLASH_SummaryLine(summary), FLASH_SummaryMessage(summary));
    KF_CloseRecordFile(report);
    CONSOLE_Stop();
    ReplaceImage(nullptr);
    if (status == FLASH_USAGE) return FLASH_USAGE;
    return APP_GetRunFailed() ? FLASH_FAILED : summary.status;
}
