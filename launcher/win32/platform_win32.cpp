// The system services of the launcher's portable routines, on Win32.
#include <windows.h>

#include "ignis_platform.h"
#include "win32/ui_app.h"

uint32_t IGNIS_TickCount() { return GetTickCount(); }
void IGNIS_Sleep(uint32_t ms) { Sleep(ms); }
bool IGNIS_ApplicationExists() { return UI_ApplicationExists(); }
void IGNIS_ProcessMessages() { UI_ProcessMessages(); }
void IGNIS_SetScreenCursor(int cursor) { UI_SetScreenCursor(cursor); }

// Reads through the Win32 layer and copies out only on success, so `colour` keeps its old value
// when the control is not a live child window.
bool IGNIS_GetControlColour(UiControl control, uint32_t* colour)
{
    COLORREF c = 0;
    if (!UI_GetControlColour(static_cast<HWND>(control), &c)) return false;
    *colour = c;
    return true;
}

bool IGNIS_SetControlColour(UiControl control, uint32_t colour)
{
    return UI_SetControlColour(static_cast<HWND>(control), colour);
}
