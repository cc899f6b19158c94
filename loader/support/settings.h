#pragma once
// The settings store: an INI-like file in the data folder, shared by the GUI
// thread and the link worker and guarded by its own lock. Every call makes
// the store ready first (reads the file on first use).
#include <cstdint>

// 0 found and read, -1 otherwise. `dest` is cleared (size bytes) first and
// gets at most size - 1 characters.
int APP_GetSettingString(const char* section, const char* key, char* dest, int size);
// 0 found (out set), 1 missing (out untouched).
int APP_GetSettingInt(const char* section, const char* key, int32_t* out);
// 0 saved, 1 the file could not be written (reported), -1 the store is
// unusable: its file may exist but was not read whole, so it is never
// written; the value is kept in memory all the same, and the run goes on
// with it. A text holding a double quote or a line break would not read back
// as written: it is refused with a report (1) and nothing changes.
int APP_SetSettingString(const char* section, const char* key, const char* text);
int APP_SetSettingInt(const char* section, const char* key, int32_t value);

// Time-outs in milliseconds, by kind.
enum AppTimeoutKind {
    APP_TIMEOUT = 0,               // "Timeout"
    APP_TIMEOUT_GET_CRC = 1,       // "TimeoutGetCRC"
    APP_TIMEOUT_CHECK_BLANK = 2,   // "TimeoutCheckBlank"
    APP_TIMEOUT_CONNECT = 3,       // "TimeoutConnect"
};
void APP_LoadTimeouts();
int32_t APP_GetTimeout(int kind);
// Replaces a time-out for this run only; the file keeps its value (the
// command line's -exit,<ms>). 0 set, 1 for an unknown kind.
int APP_SetTimeout(int kind, int32_t ms);

// The password's buffer: at most 99 characters and the terminator.
constexpr int APP_PASSWORD_SIZE = 100;

// 0 set; 1 when length >= 100 (the notice "Password to long"), the password
// unchanged. A password that the settings file could not keep (a double
// quote or a line break) is set and used, with the notice
// APP_PASSWORD_NOT_STORED_TEXT titled "Password"; the program's end then
// leaves the stored password as it is.
int APP_SetPassword(const char* text, int length);
constexpr char APP_PASSWORD_NOT_STORED_TEXT[] =
    "The password holds a double quote (\") or a line break: it is used until the program ends, "
    "but it cannot be stored";
// Whether the settings file can keep `password` (null counts as empty).
bool APP_PasswordStorable(const char* password);
// Copies the password: at most 99 characters and the terminator.
void APP_GetPassword(char* dest);
