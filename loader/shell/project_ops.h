#pragma once
// The shell's project operations that need no window: the keys a project
// carries and their transfer between a project file and the settings store.
// The window side (dialogs, the recent projects list, the views, the data
// file) calls these. GUI thread.

// One row of the settings table: a key that a project carries.
enum PrjSettingType { PRJ_TYPE_TEXT = 0, PRJ_TYPE_NUMBER = 1 };
struct PrjSetting {
    const char* section;   // at most 49 characters
    const char* key;       // at most 49 characters
    PrjSettingType type;
};
constexpr int APP_PROJECT_SETTING_COUNT = 8;
extern const PrjSetting APP_ProjectSettings[APP_PROJECT_SETTING_COUNT];

// Results of the operations below.
enum AppProjectResult {
    APP_PROJECT_DONE = 0,
    APP_PROJECT_FAILED = 1,     // reported; the other side is as it was
    APP_PROJECT_NO_FILE = -1,   // no file of that name: nothing done, nothing reported
};

// Copies the eight keys of the project file `path` into the settings store;
// a key the project lacks is stored as the empty text or 0. The project is
// checked first: one that cannot be read, is cut short, binary or too large,
// or holds a value that does not read, is reported and changes nothing.
int APP_LoadProjectSettings(const char* path);

// Copies the eight keys from the settings store into the existing project
// file `path` and writes it; other sections and keys of the file stay. A key
// missing from the settings store is written as the empty text or 0.
int APP_SaveProject(const char* path);

// Save Project As: creates `path` empty when no file of that name exists,
// then APP_SaveProject(path).
int APP_SaveProjectAs(const char* path);
