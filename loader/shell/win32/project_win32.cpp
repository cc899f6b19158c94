// Opening and saving projects: the shell's side around the project module.
#include <windows.h>

#include <cstring>

#include "shell/app_data.h"
#include "shell/data_commands.h"
#include "shell/com_settings.h"
#include "shell/project_ops.h"
#include "shell/recent.h"
#include "shell/win32/app_win.h"
#include "support/settings.h"
#include "support/util.h"
#include "support/util_sys.h"
#include "support/win32/util_win.h"

namespace {

const char kProjectFilters[] = "Tamrin project files (*.tpf)\0*.tamrin\0";
constexpr int kDialogPath = 500;

}   // namespace

void APP_OpenProject(const char* path)
{
    char name[APP_PATH_SIZE];
    UTIL_CopyText(name, sizeof name, path);   // `path` may be the field it replaces
    APP_CloseHexView();
    g_appData.dataFileName[0] = '\0';
    UTIL_CopyText(g_appData.projectFileName, sizeof g_appData.projectFileName, name);
    // A project file that does not exist is skipped: the settings in the
    // store are loaded as they are.
    if (name[0] && UTIL_FileExists(name)) APP_LoadProjectSettings(name);
    APP_RecentAdd(RECENT_PROJECTS, name);
    APP_LoadComSettings();
    APP_LoadTimeouts();
    APP_GetSettingString("HexFile", "Filename", g_appData.dataFileName, sizeof g_appData.dataFileName);
    char password[APP_PASSWORD_SIZE] = {};
    APP_GetSettingString("Password", "Contents", password, sizeof password);
    APP_SetPassword(password, static_cast<int>(std::strlen(password)));
    APP_RefreshProjectView();
    if (g_appData.dataFileName[0]) {
        char data[APP_PATH_SIZE];
        UTIL_CopyText(data, sizeof data, g_appData.dataFileName);
        APP_OpenDataFile(data);
    }
    APP_RefreshProjectView();
}

void APP_CmdOpenProject()
{
    char path[kDialogPath] = {};
    if (UTIL_OpenFileDialog(path, kProjectFilters, g_appState.mainWindow)) APP_OpenProject(path);
}

void APP_CmdSaveProject()
{
    APP_SetSettingString("HexFile", "Filename", g_appData.dataFileName);
    if (g_appData.projectFileName[0] == '\0') {
        APP_CmdSaveProjectAs();
        return;
    }
    APP_SaveProject(g_appData.projectFileName);
}

void APP_CmdSaveProjectAs()
{
    char path[kDialogPath] = {};
    UTIL_CopyText(path, sizeof path, g_appData.projectFileName);
    if (!UTIL_SaveFileDialog(path, kProjectFilters, g_appState.mainWindow)) return;
    // The project takes the data file of now, not the one of the last opening.
    APP_SetSettingString("HexFile", "Filename", g_appData.dataFileName);
    UTIL_CopyText(g_appData.projectFileName, sizeof g_appData.projectFileName, path);
    APP_SaveProjectAs(g_appData.projectFileName);
    APP_RefreshProjectView();
}
