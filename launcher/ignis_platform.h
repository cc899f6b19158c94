#pragma once
// The few services the launcher's portable routines take from the system:
// the tick counter, sleeping, the message pump, the screen cursor and the
// colour of a control. Win32 in win32/platform_win32.cpp; the native tests
// link a scripted fake instead.
#include <cstdint>

// A control of the window layer (a window handle on Windows); nullptr: none.
using UiControl = void*;

// Milliseconds since the system started, 32 bits, wrapping after about 49.7 days.
uint32_t IGNIS_TickCount();
void IGNIS_Sleep(uint32_t ms);
// Whether the application object exists, so that messages can be processed.
bool IGNIS_ApplicationExists();
// Dispatches the pending messages of the GUI thread and returns.
void IGNIS_ProcessMessages();

inline constexpr int crDefault = 0;
inline constexpr int crHourGlass = -11;
void IGNIS_SetScreenCursor(int cursor);

// Colours are 0x00BBGGRR. False when `control` is no control whose colour can be read or set.
bool IGNIS_GetControlColour(UiControl control, uint32_t* colour);
bool IGNIS_SetControlColour(UiControl control, uint32_t colour);
