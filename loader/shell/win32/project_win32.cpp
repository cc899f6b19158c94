// Opening and saving projects: the shell's side around the project module.
#include <windows.h>

#include "shell/app_data.h"
#include "shell/job_guard.h"
#include "shell/project_ops.h"
#include "shell/recent.h"
#include "shell/win32/app_state.h"
#include "shell/win32/data_win32.h"
#include "shell/win32/project_win32.h"
#include "shell/win32/recent_win32.h"
#include "shell/win32/views_win32.h"
#include "support/settings.h"
#include "support/util.h"
#include "support/win32/util_win.h"

namespace {

const char kProjectFilters[] = "Tamrin project files (*.tpf)\0*.tamrin\0";
constexpr int kDialogPath = 500;

}   // namespace

void APP_OpenProject(const char* path)
{
    AppProjectHost host;
    host.closeData = APP_CloseHexView;
    host.listed = [](const char* name) { APP_RecentAdd(RECENT_PROJECTS, name); };
    host.refresh = APP_RefreshProjectView;
    APP_OpenProjectFile(path, host);
}

void APP_CmdOpenProject()
{
    char path[kDialogPath] = {};
    if (!UTIL_OpenFileDialog(path, kProjectFilters, g_appState.mainWindow)) return;
    // A job may have begun while the dialog was open.
    if (APP_RefuseIfBusy("Opening a project")) return;
    APP_OpenProject(path);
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
