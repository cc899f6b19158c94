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

// Copies the eight keys of the project file `path` into the settings store,
// key by key: a key the project lacks, and a value that does not read (its
// own message reported), is stored as the empty text or 0; the other keys are
// taken. A file that cannot be read whole, is too large, holds binary data or
// changed while it was read is reported and changes nothing
// (APP_PROJECT_FAILED).
int APP_LoadProjectSettings(const char* path);

// Copies the eight keys from the settings store into the existing project
// file `path` and writes it; other sections and keys of the file stay. A key
// missing from the settings store is written as the empty text or 0.
int APP_SaveProject(const char* path);

// Save Project As: creates `path` empty when no file of that name exists,
// then APP_SaveProject(path).
int APP_SaveProjectAs(const char* path);

// What the program does around a project opening: the loader's hex dump
// view, recent projects list and project view. A null hook does nothing.
struct AppProjectHost {
    void (*closeData)() = nullptr;                // the current data goes (its view closes)
    void (*listed)(const char* path) = nullptr;   // the project heads the recent projects list (never "")
    void (*refresh)() = nullptr;                  // the project view shows the current state
};

// Opens a project in the shell: its keys go into the settings store
// (APP_LoadProjectSettings), then the current data is closed, the project
// becomes the current one, the port settings, time-outs and password are
// loaded from the store and the project's data file is opened. A file that
// does not exist is skipped: the store's settings are loaded as they are. A
// file refused as a whole changes nothing; during the quiet open of start-up
// it is forgotten instead and the run goes on as without a project. Returns
// the result of APP_LoadProjectSettings.
int APP_OpenProjectFile(const char* path, const AppProjectHost& host);
