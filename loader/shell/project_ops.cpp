// Transfers between project files and the settings store. The settings
// store always holds the live values; a project file is a snapshot of the
// eight keys below.
#include "shell/project_ops.h"

#include "shell/project.h"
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
    // The file is refused whole only when it cannot be trusted as a whole:
    // unreadable, too large, binary, or changed while it was read.
    if (!PRJ_Open(path)) return APP_PROJECT_FAILED;
    // A value that does not read has been reported with its own message and
    // comes back cleared, as a key the project lacks; it is stored so.
    for (const PrjSetting& row : APP_ProjectSettings) {
        if (row.type == PRJ_TYPE_TEXT) {
            char text[kTextSize];
            PRJ_GetString(row.section, row.key, text, kTextSize);
            APP_SetSettingString(row.section, row.key, text);
        } else {
            int32_t number = 0;
            PRJ_GetInt(row.section, row.key, &number);
            APP_SetSettingInt(row.section, row.key, number);
        }
    }
    PRJ_Close();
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
