#pragma once
// The launcher's small component layer, its controls: those of its forms —
// push buttons, labels, an editable combo box with a drop-down count, rich
// text boxes (the system's RichEdit) and a one-line input box.
#include <windows.h>

#include <string>
#include <vector>

struct UiBounds {
    int Left, Top, Width, Height;
};
// Bounds designed at 96 DPI, at `dpi`.
UiBounds UI_ScaleBounds(UiBounds b, UINT dpi);

// Loads the system's RichEdit library once; false when it is missing.
bool UI_LoadRichEdit();

HWND UI_CreatePushButton(HWND parent, int id, const char* caption, UiBounds b, HFONT font, bool ownerDrawn);
// A label that grows with its text when `autoWidth` is set.
HWND UI_CreateLabel(HWND parent, int id, const char* caption, UiBounds b, HFONT font, bool autoWidth);
void UI_SetLabelCaption(HWND label, const std::string& caption, bool autoWidth);
// An editable combo box whose closed field is b.Height high and whose list
// shows `dropDownCount` items.
HWND UI_CreateComboBox(HWND parent, int id, UiBounds b, HFONT font, int dropDownCount);
// Places a combo box at `b` as UI_CreateComboBox does (again after a change of its font).
void UI_PlaceComboBox(HWND combo, UiBounds b, int dropDownCount);
// A rich edit box whose default character format is `font` (none: the box's own).
HWND UI_CreateRichEdit(HWND parent, int id, UiBounds b, DWORD style, DWORD exStyle, HFONT font = nullptr);
HWND UI_CreateInputEdit(HWND parent, int id, UiBounds b, HFONT font);

std::string UI_GetText(HWND w);
void UI_ComboSetItems(HWND combo, const std::vector<std::string>& items);

// Loads a rich text file into a RichEdit box; a file that is not rich text is
// shown as plain text. -1 when the file cannot be read (see UI_ReadWholeFile).
int UI_RichEditLoadFile(HWND richEdit, const std::string& path, std::string* errorText);
