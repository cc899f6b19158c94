// One run on a console: the device opened, the wait for the target, the
// unit id, the command list and the end with its record; also the probe of
// -device auto and the parent's plan. What a run checks before any port is
// run_prepare.cpp, its commands run_commands.cpp, its outcome
// run_outcome.cpp; what they share, run_state.h.
#include "run.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "console.h"
#include "discovery.h"
#include "latency.h"
#include "link/link.h"
#include "link/view_log.h"
#include "messages.h"
#include "platform.h"
#include "record.h"
#include "run_state.h"
#include "shell/data_commands.h"
#include "shell/unattended.h"
#include "support/report.h"
#include "support/settings.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kServeTick = std::chrono::milliseconds(5);   // how often the console's signal is looked at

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
            const FlashTarget f = RUN_TargetOf(t);
            CONSOLE_Line("Target: " + FLASH_TargetText(f));
            CONSOLE_Message(FLASH_TargetMessage(f));
        }
        g_run.targetShown = true;
    } else if (t.password_refused && !g_run.targetShown && !g_run.refusalSent) {
        // An instrument, but not for this password: the parent's record says so.
        g_run.refusalSent = true;
        CONSOLE_Message(FLASH_TargetMessage(RUN_TargetOf(t)));
    }
    if (CONSOLE_Signal()) ReportInterrupt();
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
        APP_Error(
            ("Could not read the unit id at " + RUN_Hex(a.unitAddress) + (why.empty() ? "" : ": " + why))
                .c_str());
        APP_SetRunFailed();
        return false;
    }
    g_run.unitId = hex;
    CONSOLE_Line("Unit id: " + FLASH_UnitText(hex) + " (" + hex + ")");
    FlashTarget t = RUN_TargetOf(g_run.target);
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
    RUN_SetUp();
    int status = RUN_Prepare(a);
    if (status == FLASH_OK && CONSOLE_Signal()) {
        ReportInterrupt();
        status = FLASH_FAILED;
    }
    APP_ShowQueuedErrors();
    COM_Settings port{};
    COM_GetSettings(&port);
    plan->firmware = a.file;
    plan->firmwareFileSize = RUN_FileSize(a.file);
    plan->runLimitSeconds =
        FLASH_RunLimitSeconds(g_run.image ? MEM_GetByteCount(g_run.image) : 0, port.baud_rate,
                              APP_GetTimeout(APP_TIMEOUT_CONNECT), APP_GetTimeout(APP_TIMEOUT),
                              APP_GetTimeout(APP_TIMEOUT_CHECK_BLANK), APP_GetTimeout(APP_TIMEOUT_GET_CRC));
    COM_ResetModule();
    COM_SetDeviceOps(nullptr);
    CONSOLE_Stop();
    RUN_ReplaceImage(nullptr);
    return status;
}

int FLASH_Probe(const FlashArguments& a)
{
    CONSOLE_Start(CONSOLE_CHILD, true);
    RUN_SetUp();
    int found = 1;
    if (RUN_Prepare(a) == FLASH_OK && !a.devices.empty() && OpenDevice(a.devices.front())) {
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
            CONSOLE_Message(FLASH_TargetMessage(RUN_TargetFrom(id, id.password_result != 0)));
            found = 0;
        }
    }
    APP_ShowQueuedErrors();
    COM_Shutdown();
    CONSOLE_Stop();
    RUN_ReplaceImage(nullptr);
    return found;
}

int FLASH_Run(const FlashArguments& a)
{
    const auto started = Clock::now();
    const auto startedAt = std::chrono::system_clock::now();
    ConsoleMode mode = a.child ? CONSOLE_CHILD : KF_IsTerminal(KF_STDOUT) ? CONSOLE_TERMINAL : CONSOLE_PLAIN;
    CONSOLE_Start(mode, a.quiet);
    RUN_SetUp();

    bool linkStarted = false, reachedDevice = false;
    KfRecordFile* report = nullptr;
    int status = RUN_Prepare(a);
    if (status == FLASH_OK && a.hasReport) {
        std::string error;
        report = KF_OpenRecordFile(a.report, &error);
        if (!report) {
            APP_Error(("Could not open the report file: " + a.report + ": " + error).c_str());
            RUN_NoteStep("Report file", "record");
            status = FLASH_FAILED;
        }
    }
    if (status == FLASH_OK) {
        reachedDevice = true;
        if (!OpenDevice(a.devices.front())) {
            RUN_NoteStep("Open port", "port");
        } else {
            LINK_Start();
            linkStarted = true;
            APP_WaitForTarget(ServeFor);
            Serve();
            if (LINK_IsConnected() && ReadUnitId(a)) {
                APP_RunCommandList(ServeFor);
                Serve();
            } else if (LINK_IsConnected()) {
                RUN_NoteStep("Unit id", "read");
                CMDLINE_Stop();
            } else if (!CONSOLE_Signal()) {
                // What the target said, when it said anything.
                APP_Error(g_run.refusalSent ? "Could not connect to target: the target refused the password"
                                            : "Could not connect to target");
                RUN_NoteStep("Connect", g_run.refusalSent ? "password" : "connect");
                CMDLINE_Stop();
            }
        }
    }
    if (CONSOLE_Signal()) ReportInterrupt();
    CONSOLE_MuteLog();
    if (linkStarted) LINK_Stop();
    APP_ShowQueuedErrors();
    COM_Shutdown();
    FlashSummary summary = RUN_Summarise(std::chrono::duration<double>(Clock::now() - started).count());
    if (report && reachedDevice) {
        FlashTarget target;
        if (g_run.targetKnown) {
            target = RUN_TargetOf(g_run.target);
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
    RUN_ReplaceImage(nullptr);
    if (status == FLASH_USAGE) return FLASH_USAGE;
    return APP_GetRunFailed() ? FLASH_FAILED : summary.status;
}
