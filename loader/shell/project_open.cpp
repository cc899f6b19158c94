// Opening a project in the shell: the transfer into the settings store, then
// the switch of the current project, its settings and its data file. Apart
// from the transfers, which the fuzz targets build without the shell.
#include <cstring>

#include "shell/app_data.h"
#include "shell/com_settings.h"
#include "shell/data_commands.h"
#include "shell/project_ops.h"
#include "support/settings.h"
#include "support/util.h"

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
        // open before it: go on as without a project. Its name is kept for
        // the next run, as the refusal may last only a moment (a sync tool
        // holding the file); the session never switches to it, so nothing
        // is saved into it.
        UTIL_CopyText(g_appData.keptProjectFileName, sizeof g_appData.keptProjectFileName, name);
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
