// Transfers between project files and the settings store. The settings
// store always holds the live values; a project file is a snapshot of the
// eight keys below.
#include "shell/project_ops.h"

#include <string>

#include "shell/project.h"
#include "support/report.h"
#include "support/settings.h"
#include "support/util_sys.h"

const PrjSetting APP_ProjectSettings[APP_PROJECT_SETTING_COUNT] = {
    {"HexFile", "Filename", PRJ_TYPE_TEXT}, {"Password", "Contents", PRJ_TYPE_TEXT},
    {"COM", "StopBits", PRJ_TYPE_NUMBER},   {"COM", "Parity", PRJ_TYPE_NUMBER},
    {"COM", "Port", PRJ_TYPE_NUMBER},       {"COM", "VPort", PRJ_TYPE_TEXT},
    {"COM", "Baudrate", PRJ_TYPE_NUMBER},   {"COM", "Timeout", PRJ_TYPE_NUMBER},
};

namespace {

// The room for a text value on its way between the two files.
constexpr int kTextSize = 1000;

bool Exists(const char* path) { return path && UTIL_GetFileAttributes(path) != 0xFFFFFFFFu; }

}   // namespace

int APP_LoadProjectSettings(const char* path)
{
    if (!Exists(path)) return APP_PROJECT_NO_FILE;
    if (!PRJ_Open(path)) return APP_PROJECT_FAILED;

    // Everything is read and checked before the first key is stored, so that
    // a project that does not read leaves the settings store as it was.
    struct {
        char text[kTextSize];
        int32_t number;
    } values[APP_PROJECT_SETTING_COUNT];
    std::string fault;
    if (!PRJ_IsComplete()) fault = "File is truncated!";
    for (int i = 0; i < APP_PROJECT_SETTING_COUNT && fault.empty(); ++i) {
        const PrjSetting& row = APP_ProjectSettings[i];
        std::string error;
        const PrjRead r = row.type == PRJ_TYPE_TEXT
                              ? PRJ_PeekString(row.section, row.key, values[i].text, kTextSize, error)
                              : PRJ_PeekInt(row.section, row.key, &values[i].number, error);
        if (r == PRJ_READ_BAD) fault = std::string("[") + row.section + "] " + row.key + ": " + error;
    }
    PRJ_Close();
    if (!fault.empty()) {
        APP_Error((std::string("Could not open project file [") + path + "]\n" + fault).c_str());
        return APP_PROJECT_FAILED;
    }

    // A key the project lacks was read as the empty text or 0 and is stored so.
    for (int i = 0; i < APP_PROJECT_SETTING_COUNT; ++i) {
        const PrjSetting& row = APP_ProjectSettings[i];
        if (row.type == PRJ_TYPE_TEXT) {
            APP_SetSettingString(row.section, row.key, values[i].text);
        } else {
            APP_SetSettingInt(row.section, row.key, values[i].number);
        }
    }
    return APP_PROJECT_DONE;
}

int APP_SaveProject(const char* path)
{
    if (!Exists(path)) return APP_PROJECT_NO_FILE;
    if (!PRJ_Open(path)) return APP_PROJECT_FAILED;
    for (const PrjSetting& row : APP_ProjectSettings) {
        if (row.type == PRJ_TYPE_TEXT) {
            char text[kTextSize];
            APP_GetSettingString(row.section, row.key, text, kTextSize);   // cleared when missing
            PRJ_SetString(row.section, row.key, text);
        } else {
            // Fresh for every row: a key missing from the store is written
            // as 0, never as the value of the row before it.
            int32_t number = 0;
            APP_GetSettingInt(row.section, row.key, &number);
            PRJ_SetInt(row.section, row.key, number);
        }
    }
    const bool saved = PRJ_Save(nullptr);
    PRJ_Close();
    return saved ? APP_PROJECT_DONE : APP_PROJECT_FAILED;
}

int APP_SaveProjectAs(const char* path)
{
    if (!Exists(path)) {
        if (!PRJ_Create(path)) return APP_PROJECT_FAILED;
        const bool saved = PRJ_Save(nullptr);
        PRJ_Close();
        if (!saved) return APP_PROJECT_FAILED;
    }
    return APP_SaveProject(path);
}
