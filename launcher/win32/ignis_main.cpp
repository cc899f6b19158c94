// Process entry of the launcher: one main form, and the message loop until it closes.
#include <windows.h>

#include "win32/main_form.h"
#include "win32/ui_app.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand)
{
    UI_InitApplication("KALUNA FLASH UTILITY");
    TMainForm form;
    if (!form.Create(instance)) return 1;
    form.Show(showCommand);
    while (!UI_Terminated() && UI_HandleMessage()) {
    }
    return 0;
}
