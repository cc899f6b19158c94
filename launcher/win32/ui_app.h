#pragma once
// The launcher's small component layer, its core: the application object (title,
// message loop, the end of the run), the default error report, fonts, the
// screen cursor and the colours of controls. GUI thread only.
#include <windows.h>

#include <cstdint>
#include <string>

#include "win32/ui_handles.h"

void UI_InitApplication(const char* title);
bool UI_ApplicationExists();
const std::string& UI_Title();

// Asks the run to end: the main loop, and any modal loop, stop at their next turn.
void UI_Terminate();
bool UI_Terminated();

// A form's hook that sees each message for the form or its controls before
// the dialog-key handling does; true when it consumed the message.
using UiPreTranslate = bool (*)(HWND form, MSG* msg);
// Forms get Tab, arrow-key and mnemonic handling among their controls.
void UI_RegisterForm(HWND form, UiPreTranslate preTranslate);
void UI_UnregisterForm(HWND form);

// Waits for and handles one message; false when the run is to end (WM_QUIT).
bool UI_HandleMessage();
// Handles the pending messages and returns.
void UI_ProcessMessages();

// The default error report: the text in a message box titled with the
// application's title, a period added when the text ends without one.
void UI_ShowError(const std::string& text);

// Forms are designed at 96 DPI; they grow their sizes and fonts with the DPI
// they are shown at. Not in the headers of every SDK we build with:
#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif
// The system's DPI (LOGPIXELSY of the screen).
UINT UI_SystemDpi();
// The window's DPI where the system knows one per window (Windows 10 1607
// and later), the system's DPI elsewhere.
UINT UI_WindowDpi(HWND w);
// A length designed at 96 DPI, at `dpi`.
inline int UI_Scale(int designed, UINT dpi) { return MulDiv(designed, static_cast<int>(dpi), 96); }

// A font `pixels` high at 96 DPI (character height, as forms are designed),
// made for `dpi`.
UiFont UI_CreateFont(const char* face, int pixels, bool bold, UINT dpi = 96);

// The screen cursor (crDefault or crHourGlass): while it is not the default,
// every window of the launcher shows it.
void UI_SetScreenCursor(int cursor);
// For WM_SETCURSOR: true when the screen cursor was applied.
bool UI_ApplyScreenCursor();

// Colours of controls (0x00BBGGRR). A control's parent answers WM_CTLCOLOR*
// with UI_ControlBrush so that the colour shows.
bool UI_GetControlColour(HWND control, COLORREF* colour);
bool UI_SetControlColour(HWND control, COLORREF colour);
HBRUSH UI_ControlBrush(HWND control, HDC dc);
HBRUSH UI_SolidBrush(COLORREF colour);   // owned by the layer, valid until the program ends

// The system's text for an error code.
std::string UI_SystemErrorText(DWORD error);
