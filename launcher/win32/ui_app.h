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

// A font `pixels` high (character height, as forms are designed).
UiFont UI_CreateFont(const char* face, int pixels, bool bold);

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
