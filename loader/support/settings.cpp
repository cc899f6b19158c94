// The settings store: the settings file read whole at first use, edited in
// memory and written back whole after every change.
#include "support/settings.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "support/ini_reader.h"
#include "support/report.h"
#include "support/settings_store.h"
#include "support/settings_text.h"
#include "support/util.h"
#include "support/util_sys.h"
#include "support/texts.h"

namespace {

// Shared by the GUI thread and the link worker; every field is guarded by
// `lock`. Messages are reported after the lock is released, because a report
// runs a message loop that may reach the store again.
struct {
    std::mutex lock;
    bool ready = false;
    // The file may exist but was not read whole (unreadable, too large, cut
    // short, grown while read, binary, or its presence unknown): it is never
    // written, because saving the text would replace the user's settings
    // with defaults or a part of them. Changes stay in memory, so the run
    // goes on with the values it is given.
    bool unusable = false;
    bool readOnly = false;   // changes stay in memory (APP_SettingsUseReadOnly)
    std::string path;
    std::string text;
} g_store;

// In-memory settings of the shell; written by the GUI thread (options,
// projects, command line) while the link worker reads them for every poll
// and job. The password is copied whole under its lock, so a poll never
// sends half of an old and half of a new one; each time-out is one atomic.
struct {
    std::mutex lock;   // guards password
    char password[APP_PASSWORD_SIZE] = {};
    std::atomic<int32_t> timeouts[4] = {};
} g_values;

std::string Format(const char* format, const std::string& path)
{
    char message[400];
    std::snprintf(message, sizeof message, format, path.c_str());
    return message;
}

// The settings file words an invalid name without the article that the
// data and project files use.
constexpr char kBadName[] = "Filename syntax is incorrect!";

// Caller holds the lock.
void MakeReady(std::string& error)
{
    if (g_store.ready) return;
    g_store.ready = true;
    if (g_store.path.empty() && !g_store.readOnly) {
        char folder[260] = {}, program[260] = {}, title[260] = {};
        UTIL_GetDataFolder(folder, sizeof folder);
        UTIL_GetProgramFile(program, sizeof program);
        UTIL_GetFileTitle(program, title, sizeof title);
        g_store.path = std::string(folder) + title + ".ini";
        if (g_store.path.size() > 259) g_store.path.resize(259);
    }
    if (g_store.path.empty()) return;   // read-only without a file
    const UtilFile f = UTIL_OpenFile(g_store.path.c_str(), UTIL_OPEN_READ | UTIL_OPEN_SHARE_READ);
    if (f == UTIL_INVALID_FILE) {
        const UtilOpenError reason = UTIL_LastOpenError();
        // Only a file that is not there is no file yet. Any other failure (a
        // file locked by another program, a network folder reconnecting)
        // may hide the user's settings, perhaps only for a moment.
        if (reason == UTIL_OPEN_ERR_FILE_NOT_FOUND) return;
        g_store.unusable = true;
        error = UTIL_OpenFailureText("Could not open file", g_store.path.c_str(), reason, kBadName);
        return;
    }
    const uint32_t size = UTIL_GetFileSize(f);
    if (size != 0xFFFFFFFFu && size > SETTINGS_TEXT_MAX) {
        UTIL_CloseFile(f);
        g_store.unusable = true;
        error = Format("Could not open file [%s]\nFile is too large!", g_store.path);
        return;
    }
    // One byte more than the size: a file that grew while it was read is
    // not taken in part.
    std::string text(size == 0xFFFFFFFFu ? 1 : size + 1, '\0');
    const int32_t got = UTIL_ReadFile(f, text.data(), static_cast<uint32_t>(text.size()));
    UTIL_CloseFile(f);
    if (size == 0xFFFFFFFFu || got != static_cast<int32_t>(size)) {
        g_store.unusable = true;
        error = Format(TXT_COULD_NOT_OPEN_FILE_FAILED_TO_READ_DATA, g_store.path);
        return;
    }
    text.resize(size);
    // A zero byte (a file saved as UTF-16, say) would end the text for every
    // reader, and the first save would drop everything behind it.
    if (text.find('\0') != std::string::npos) {
        g_store.unusable = true;
        error = Format("Could not open file [%s]\nFile contains binary data!", g_store.path);
        return;
    }
    g_store.text = std::move(text);
}

// Caller holds the lock. 0 saved, 1 failed (`error` set).
int Save(std::string& error)
{
    if (g_store.readOnly) return 0;
    if (g_store.unusable) return -1;
    const UtilFile f = UTIL_OpenFile(g_store.path.c_str(), UTIL_OPEN_WRITE | UTIL_OPEN_SHARE_READ |
                                                               UTIL_OPEN_CREATE | UTIL_OPEN_TRUNCATE);
    if (f == UTIL_INVALID_FILE) {
        const UtilOpenError e = UTIL_LastOpenError();
        const uint32_t attr = UTIL_GetFileAttributes(g_store.path.c_str());
        const bool readOnly = attr != 0xFFFFFFFFu && (attr & UTIL_ATTR_READONLY);
        error = UTIL_OpenFailureText("Could not save file", g_store.path.c_str(), e, kBadName, readOnly);
        return 1;
    }
    const uint32_t n = static_cast<uint32_t>(g_store.text.size());
    const int32_t put = n == 0 ? 0 : UTIL_WriteFile(f, g_store.text.data(), n);
    UTIL_CloseFile(f);
    if (put != static_cast<int32_t>(n)) {
        error = Format(TXT_COULD_NOT_SAVE_FILE_FAILED_TO_WRITE_DATA, g_store.path);
        return 1;
    }
    return 0;
}

void Report(const std::string& error)
{
    if (!error.empty()) APP_Error(error.c_str());
}

// `storable`: false for a text that would not read back as written (a
// double quote or a line break); it is refused and nothing changes.
int Write(const char* section, const char* key, const std::string& line, bool storable = true)
{
    std::string error, refused;
    int result;
    {
        std::lock_guard<std::mutex> hold(g_store.lock);
        MakeReady(error);
        if (!storable) {
            refused = Format("Could not save file [%s]\n", g_store.path) + "The text for [" + section + "] " +
                      key + " holds a double quote or a line break!";
            result = 1;
        } else if (!APP_SettingsWriteLine(g_store.text, section, key, line)) {
            if (error.empty()) error = Format("Could not save file [%s]\nFile is too large!", g_store.path);
            result = 1;
        } else {
            std::string saveError;
            result = Save(saveError);
            if (error.empty()) error = saveError;
        }
    }
    Report(error);
    Report(refused);
    return result;
}

}   // namespace

int APP_GetSettingString(const char* section, const char* key, char* dest, int size)
{
    std::string error, readError;
    SettingsRead r;
    {
        std::lock_guard<std::mutex> hold(g_store.lock);
        MakeReady(error);
        r = APP_SettingsReadString(g_store.text, section, key, dest, size, readError);
    }
    Report(error);
    Report(readError);
    return r == SETTINGS_FOUND ? 0 : -1;
}

int APP_GetSettingInt(const char* section, const char* key, int32_t* out)
{
    std::string error, readError;
    SettingsRead r;
    {
        std::lock_guard<std::mutex> hold(g_store.lock);
        MakeReady(error);
        r = APP_SettingsReadInt(g_store.text, section, key, out, readError);
    }
    Report(error);
    Report(readError);
    return r == SETTINGS_MISSING ? 1 : 0;
}

int APP_SetSettingString(const char* section, const char* key, const char* text)
{
    if (!text) text = "";
    return Write(section, key, APP_SettingsStringLine(key, text), UTIL_IniStorableText(text));
}

int APP_SetSettingInt(const char* section, const char* key, int32_t value)
{
    return Write(section, key, APP_SettingsIntLine(key, value));
}

std::string APP_SettingsPath()
{
    std::lock_guard<std::mutex> hold(g_store.lock);
    return g_store.path;
}

void APP_SettingsReset()
{
    std::lock_guard<std::mutex> hold(g_store.lock);
    g_store.ready = false;
    g_store.unusable = false;
    g_store.readOnly = false;
    g_store.path.clear();
    g_store.text.clear();
}

void APP_SettingsUseReadOnly(const std::string& path)
{
    std::lock_guard<std::mutex> hold(g_store.lock);
    g_store.ready = false;
    g_store.unusable = false;
    g_store.readOnly = true;
    g_store.path = path;
    g_store.text.clear();
}

namespace {
struct TimeoutKey {
    const char* key;
    int32_t fallback;
};
// Kinds 0..3, in the order of AppTimeoutKind.
constexpr TimeoutKey kTimeouts[4] = {
    {"Timeout", 30000}, {"TimeoutGetCRC", 10000}, {"TimeoutCheckBlank", 10000}, {"TimeoutConnect", 5000}};
}   // namespace

void APP_LoadTimeouts()
{
    // Read in the file's usual order, then supply the defaults in the same order.
    const int order[4] = {APP_TIMEOUT, APP_TIMEOUT_CHECK_BLANK, APP_TIMEOUT_GET_CRC, APP_TIMEOUT_CONNECT};
    for (int kind : order) {
        int32_t v = 0;
        APP_GetSettingInt("COM", kTimeouts[kind].key, &v);
        g_values.timeouts[kind].store(v);
    }
    for (int kind : order) {
        if (g_values.timeouts[kind].load() != 0) continue;
        g_values.timeouts[kind].store(kTimeouts[kind].fallback);
        APP_SetSettingInt("COM", kTimeouts[kind].key, kTimeouts[kind].fallback);
    }
}

int32_t APP_GetTimeout(int kind)
{
    if (kind < 0 || kind > 3) {
        APP_Error(TXT_UNDEFINED_TIMEOUT);
        return 0;
    }
    return g_values.timeouts[kind].load();
}

int APP_SetTimeout(int kind, int32_t ms)
{
    if (kind < 0 || kind > 3) return 1;
    g_values.timeouts[kind].store(ms);
    return 0;
}

int APP_SetPassword(const char* text, int length)
{
    if (length >= 100) {
        APP_Notify(nullptr, TXT_PASSWORD_TO_LONG, "Password", 0x30 /* MB_ICONEXCLAMATION */);
        return 1;
    }
    if (length < 0) length = 0;
    char copy[100] = {};
    if (text) std::memcpy(copy, text, static_cast<size_t>(length));
    copy[length] = '\0';
    {
        std::lock_guard<std::mutex> hold(g_values.lock);
        std::memcpy(g_values.password, copy, sizeof copy);
    }
    // The bootloader takes any password; only the settings file could not
    // keep this one. It is used all the same, and the user learns that the
    // next run will not have it.
    if (!APP_PasswordStorable(copy))
        APP_Notify(nullptr, APP_PASSWORD_NOT_STORED_TEXT, "Password", 0x30 /* MB_ICONEXCLAMATION */);
    return 0;
}

bool APP_PasswordStorable(const char* password)
{
    return !password ||
           UTIL_IniStorableText(std::string_view(password, strnlen(password, APP_PASSWORD_SIZE)));
}

void APP_GetPassword(char* dest)
{
    if (!dest) return;
    std::lock_guard<std::mutex> hold(g_values.lock);
    std::memcpy(dest, g_values.password, sizeof g_values.password);
    dest[99] = '\0';
}
