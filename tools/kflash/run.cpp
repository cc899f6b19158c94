// One run: the loader's start-up, argument walk, wait for the target and
// command timer, on a console. The command bodies are the loader's
// (link reports, Auto, Verify checksum) or follow its command-line bodies
// (read back, relocate, save as) over the image this run holds.
#include "run.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "console.h"
#include "data/mem_image.h"
#include "link/com.h"
#include "link/link.h"
#include "link/view_log.h"
#include "shell/app_data.h"
#include "shell/cmdline.h"
#include "shell/com_settings.h"
#include "shell/data_commands.h"
#include "shell/jobs.h"
#include "summary.h"
#include "support/report.h"
#include "support/resource_ids.h"
#include "support/settings.h"
#include "support/settings_store.h"
#include "support/util.h"
#include "support/util_sys.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kCommandTick = std::chrono::milliseconds(20);   // the loader's command timer
constexpr auto kWaitTick = std::chrono::milliseconds(5);

// Module state. Main thread only, except the atomics the link worker sets.
struct {
    MemImage* image = nullptr;    // the current data; owned here
    bool executing = false;       // a queued command runs
    bool exitRequested = false;   // the exit command ran
    bool interruptReported = false;
    bool targetKnown = false;   // `target` holds the last connected target's record
    bool targetShown = false;
    TargetInfo target{};
    // The worker's connect: 1 in bit 32 and the data generation it saw.
    std::atomic<uint64_t> crcAsked{0};
} g_run;

MemImage* CurrentImage() { return g_run.image; }

void OnConnected() { g_run.crcAsked.store((uint64_t{1} << 32) | APP_DataGeneration()); }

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

void ShowTarget(const TargetInfo& t)
{
    std::string line = "Target: BTL V" + std::to_string(t.version / 100) + "." +
                       (t.version % 100 < 10 ? "0" : "") + std::to_string(t.version % 100) + ", CPU " +
                       t.cpu_name + ", application " + t.app_name + ", range " + Hex(t.range_start[0]) + "-" +
                       Hex(t.range_start[0] + t.range_length[0] - 1);
    if (t.range_length[1] != 0)
        line += " and " + Hex(t.range_start[1]) + "-" + Hex(t.range_start[1] + t.range_length[1] - 1);
    CONSOLE_Line(line);
}

void ReportInterrupt()
{
    if (g_run.interruptReported) return;
    g_run.interruptReported = true;
    APP_Error(CONSOLE_Signal() == SIGTERM ? "Cancelled by SIGTERM" : "Cancelled by SIGINT");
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
        if (!g_run.targetShown) ShowTarget(t);
        g_run.targetShown = true;
    }
    if (CONSOLE_Signal()) ReportInterrupt();
}

// -- commands ------------------------------------------------------------------------

void Dispatch(int id)
{
    switch (id) {
    case IDM_EXIT:
        g_run.exitRequested = true;
        break;
    case IDM_TARGET_CHECK_BLANK:
        LINK_CheckBlank(1);
        break;
    case IDM_TARGET_VERIFY_CRC:
        // The loader only notices a different checksum, and an unattended run
        // shows no notice: a verify that fails must fail the run.
        if (APP_VerifyChecksum(1) != 0) APP_Error("Verify CRC: Failed");
        break;
    case IDM_TARGET_CLEAR:
        LINK_Clear(1);
        break;
    case IDM_TARGET_PROGRAM:
        LINK_Program(1, g_run.image);
        break;
    case IDM_TARGET_MAKE_VALID:
        LINK_MakeValid(1);
        break;
    case IDM_TARGET_AUTO:
        APP_Auto();
        break;
    case IDM_CMD_READ_BACK:
        APP_CmdLineReadBack();
        break;
    case IDM_CMD_RELOCATE:
        APP_CmdLineRelocate();
        break;
    case IDM_CMD_SAVE_AS:
        APP_CmdLineSaveAs();
        break;
    default:
        break;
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
    APP_MessageBox(nullptr, text, caption && *caption ? caption : "kflash", APP_MB_ICONEXCLAMATION);
}

// -- start-up --------------------------------------------------------------------------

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

// The loader's stored port settings (APP_LoadComSettings) with the device in
// place of the COM port: no ports are probed, and a device that does not open
// ends the run ("Port not available").
bool OpenPort(const std::string& device)
{
    COM_Settings w{};
    w.baud_rate = 9600;
    w.byte_size = 8;
    w.parity = 1;
    w.stop_bits = 0;
    int32_t v = 0;
    if (APP_GetSettingInt("COM", "Baudrate", &v) == 0) {
        if (!APP_KnownBaudRate(v)) {
            APP_Error("Illegal baudrate! Baudrate has been reset to 9600");
            v = 9600;
        }
        w.baud_rate = static_cast<uint32_t>(v);
    }
    if (APP_GetSettingInt("COM", "Parity", &v) == 0) w.parity = static_cast<uint8_t>(v);
    if (APP_GetSettingInt("COM", "StopBits", &v) == 0) w.stop_bits = static_cast<uint8_t>(v);
    std::string name = device;
    if (name.size() >= static_cast<size_t>(COM_PORT_NAME_SIZE)) {
        // A long by-id link: the device it names has a short name.
        char real[PATH_MAX];
        if (::realpath(device.c_str(), real) && std::strlen(real) < static_cast<size_t>(COM_PORT_NAME_SIZE)) {
            name = real;
        } else {
            APP_Error(("Device name too long: " + device).c_str());
            return false;
        }
    }
    std::snprintf(w.port_name, sizeof w.port_name, "%s", name.c_str());
    return COM_Reconfigure(w) == 0;
}

void LoadPassword()
{
    char password[APP_PASSWORD_SIZE] = {};
    APP_GetSettingString("Password", "Contents", password, sizeof password);
    APP_SetPassword(password, static_cast<int>(std::strlen(password)));
}

// Walks the loader's words as its start-up does; false for an option that no
// row knows. -exit is implied when no word asks for it.
bool WalkWords(const std::vector<std::string>& words, const char** dataFile)
{
    const CmdLineOption* table = FLASH_OptionTable();
    bool ok = true, asksExit = false;
    *dataFile = nullptr;
    // kflash always ends by itself: nobody reads a box, from the first word on.
    CMDLINE_SetUnattended(true);
    for (size_t i = 0; i < words.size(); ++i) {
        const char* word = words[i].c_str();
        if (word[0] == '-') {
            if (CMDLINE_AsksForExit(word + 1, table)) asksExit = true;
            ok = CMDLINE_Execute(word + 1, table) != 0 && ok;
        } else if (i == 0) {
            *dataFile = word;
        } else {
            const std::string line = std::string("Argument ignored: ") + word + "\r\n";
            ViewLog_Print(line.c_str());
        }
    }
    if (!asksExit) CMDLINE_Execute("exit", table);
    return ok;
}

void WaitForTarget()
{
    const auto start = Clock::now();
    const int32_t timeout = APP_GetTimeout(APP_TIMEOUT_CONNECT);
    while (!LINK_IsConnected() && !CONSOLE_Signal()) {
        if (timeout != 0 && Clock::now() - start >= std::chrono::milliseconds(timeout)) break;
        APP_ShowQueuedErrors();
        std::this_thread::sleep_for(kWaitTick);
    }
}

void RunCommands()
{
    while (!g_run.exitRequested) {
        Serve();
        if (g_run.exitRequested || !CMDLINE_IsActive()) break;
        CMDLINE_RunNext();
        Serve();
        if (!g_run.exitRequested) std::this_thread::sleep_for(kCommandTick);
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

FlashSummary Summarise(double seconds)
{
    FlashSummary s;
    s.status = APP_GetRunFailed() ? 1 : 0;
    s.result = CONSOLE_Signal() ? "cancelled" : s.status ? "FAILED" : "done";
    int64_t programmed = 0, read = 0;
    bool programmedAny = false;
    for (const ConsoleJob& j : CONSOLE_FinishedJobs()) {
        if (!j.countsBytes) continue;
        if (j.title == "Programming target") {
            programmed += j.bytes;
            programmedAny = true;
        } else if (j.title.rfind("Read back", 0) == 0) {
            read += j.bytes;
        }
    }
    s.bytes = programmedAny ? programmed : read;
    s.ranges = Ranges(g_run.image);
    s.crc.assign(1, '-');
    if (g_run.image && g_run.targetKnown) s.crc = Hex(APP_ImageCrc(g_run.image, g_run.target));
    s.seconds = seconds;
    if (s.status) {
        s.reason = CONSOLE_FirstError();
        if (s.reason.empty()) s.reason = CONSOLE_LastLog();
    }
    return s;
}

}   // namespace

int FLASH_Run(const FlashArguments& a)
{
    const auto started = Clock::now();
    ConsoleMode mode = a.child ? CONSOLE_CHILD : isatty(STDOUT_FILENO) ? CONSOLE_TERMINAL : CONSOLE_PLAIN;
    CONSOLE_Start(mode, a.quiet);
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
    CMDLINE_Init("kflash", "", IDM_EXIT, Execute);
    CMDLINE_SetErrorEcho(EchoCommandLineError);

    bool linkStarted = false;
    if (!a.error.empty()) {
        APP_Error(a.error.c_str());
    } else if (a.devices.empty()) {
        APP_Error("No device given: -device PATH");
    } else if (UseSettings(a) && OpenPort(a.devices.front())) {
        APP_LoadTimeouts();
        LoadPassword();
        const char* dataFile = nullptr;
        const bool ok = WalkWords(a.words, &dataFile);
        LINK_Start();
        linkStarted = true;
        if (dataFile && APP_OpenDataFile(dataFile) != 0) {
            // Reported; an active list has been stopped by the report.
        } else if (!ok) {
            // The loader would stay open with its help box; a console run ends.
            APP_SetRunFailed();
            if (!a.child) CONSOLE_Stderr(FLASH_HelpText());
        } else if (!APP_GetRunFailed()) {
            // Something already failed: the list would only run the exit.
            WaitForTarget();
            Serve();
            if (LINK_IsConnected()) {
                RunCommands();
            } else if (!CONSOLE_Signal()) {
                APP_Error("Could not connect to target");
                CMDLINE_Stop();
            }
        }
    }
    if (CONSOLE_Signal()) ReportInterrupt();
    CONSOLE_MuteLog();
    if (linkStarted) LINK_Stop();
    APP_ShowQueuedErrors();
    COM_Shutdown();
    const FlashSummary summary = Summarise(std::chrono::duration<double>(Clock::now() - started).count());
    CONSOLE_Final(FLASH_SummaryLine(summary), FLASH_SummaryRecord(summary));
    CONSOLE_Stop();
    ReplaceImage(nullptr);
    return summary.status;
}
