// What one run checks and sets up before it touches a port: the loader's
// start-up, the settings file and the password, the option words, the
// firmware file.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console.h"
#include "firmware.h"
#include "link/link.h"
#include "link/view_log.h"
#include "platform.h"
#include "run_state.h"
#include "sha256.h"
#include "shell/com_settings.h"
#include "shell/data_commands.h"
#include "support/report.h"
#include "support/resource_ids.h"
#include "support/settings.h"
#include "support/settings_store.h"
#include "support/texts.h"
#include "support/util.h"

namespace {

void OnConnected()
{
    g_run.crcAsked.store((uint64_t{1} << 32) | APP_DataGeneration());
    // Worker thread, where the line's totals are kept: before the first job
    // every request written was a connect request.
    int64_t none = -1;
    g_run.connectRequests.compare_exchange_strong(none, static_cast<int64_t>(BTL_LineRecord().requests));
}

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
        if (RUN_SendsImage(CMDLINE_OptionCommand(w.c_str() + 1, table))) g_run.sendsImage = true;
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
    RUN_ReplaceImage(image);
    APP_NoteNewData();
    UTIL_CopyText(g_appData.dataFileName, sizeof g_appData.dataFileName, a.file.c_str());
    g_appData.dataFileType = format.type;
    APP_LogFileOpened(a.file.c_str(), image);
    return true;
}

}   // namespace

void RUN_SetUp()
{
    g_run.sendsImage = false;
    g_run.fitChecked = false;
    g_run.verifyRead = false;
    APP_SetGuiThread();
    APP_SetImageFinder(RUN_CurrentImage);
    {
        // The loader's notice for an empty read back shows in no unattended
        // run; here it fails the run, as nothing was read that later
        // commands expect.
        AppDataHost host;
        host.replace = RUN_ReplaceImage;
        host.emptyReadBackIsError = true;
        APP_SetDataHost(host);
    }
    LINK_SetConnectHook(OnConnected);
    LINK_SetJobEndHook(CONSOLE_JobEnded);
    CMDLINE_Init("kflash", "", IDM_EXIT, RUN_Execute);
    CMDLINE_SetErrorEcho(RUN_EchoCommandLineError);
}

// Everything a run checks before it touches a port, in this order: the
// settings file, the options (a usage error), the data file.
int RUN_Prepare(const FlashArguments& a)
{
    if (!UseSettings(a)) {
        RUN_NoteStep("Settings file", "settings");
        return FLASH_FAILED;
    }
    TakeStoredPortSettings();
    if (APP_GetRunFailed()) {
        RUN_NoteStep("Settings file", "settings");
        return FLASH_FAILED;
    }
    APP_LoadTimeouts();
    LoadPassword();
    g_run.verifyRead = a.verifyRead;
    if (!WalkWords(a.words) || APP_GetRunFailed()) {
        RUN_NoteStep("Command line", "usage");
        CONSOLE_Stderr(FLASH_UsageHint());
        return FLASH_USAGE;
    }
    if (!a.file.empty() && !OpenFirmware(a)) {
        APP_SetRunFailed();
        RUN_NoteStep("Data file", "firmware");
        return FLASH_FAILED;
    }
    return FLASH_OK;
}
