// Saving what a session leaves for the next one.
#include "shell/session.h"

#include "shell/app_data.h"
#include "support/settings.h"

void APP_SaveSession()
{
    APP_SetSettingString("HexFile", "Filename", APP_CurrentImage() ? g_appData.dataFileName : "");
    // When no project is current the kept project name is written, rather than clearing the stored
    // one.
    const char* project =
        g_appData.projectFileName[0] ? g_appData.projectFileName : g_appData.keptProjectFileName;
    APP_SetSettingString("PrjFile", "Filename", project);
    char password[APP_PASSWORD_SIZE] = {};
    APP_GetPassword(password);
    // A password that fails APP_PasswordStorable is not written, so the stored value stays as it
    // was.
    if (APP_PasswordStorable(password)) APP_SetSettingString("Password", "Contents", password);
}
