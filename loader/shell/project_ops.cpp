// Transfers between project files and the settings store. The settings
// store always holds the live values; a project file is a snapshot of the
// eight keys below.
#include "shell/project_ops.h"

#include <cstring>

#include "shell/app_data.h"
#include "shell/com_settings.h"
#include "shell/data_commands.h"
#include "shell/project.h"
#include "support/settings.h"
#include "support/util.h"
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

int APP_OpenProjectFile(const char* path, const AppProjectHost& host)
{
    char name[APP_PATH_SIZE];
    UTIL_CopyText(name, sizeof name, path);   // `path` may be the field it replaces
    // The keys are taken before anything switches to the project, so that a
    // file refused as a whole leaves the data, the port, the password, the
    // current project and the recent list as they were.
    const int loaded = APP_LoadProjectSettings(name);
    if (loaded == APP_PROJECT_FAILED) {
        if (!g_appData.quietOpen) return loaded;
        // At start-up the refused file is the last project and nothing was
        // open before it: go on as without a project, and forget it, so that
        // the next run does not fail on it again.
        name[0] = '\0';
    }
    if (host.closeData) host.closeData();
    g_appData.dataFileName[0] = '\0';
    UTIL_CopyText(g_appData.projectFileName, sizeof g_appData.projectFileName, name);
    if (host.listed && name[0]) host.listed(name);
    APP_LoadComSettings();
    APP_LoadTimeouts();
    APP_GetSettingString("HexFile", "Filename", g_appData.dataFileName, sizeof g_appData.dataFileName);
    char password[APP_PASSWORD_SIZE] = {};
    APP_GetSettingString("Password", "Contents", password, sizeof password);
    APP_SetPassword(password, static_cast<int>(std::strlen(password)));
    if (host.refresh) host.refresh();
    if (g_appData.dataFileName[0]) {
        char data[APP_PATH_SIZE];
        UTIL_CopyText(data, sizeof data, g_appData.dataFileName);
        APP_OpenDataFile(data);
    }
    if (host.refresh) host.refresh();
    return loaded;
}
