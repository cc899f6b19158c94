/*
 * Creates and sizes the child controls of the launcher's forms from plain Win32 classes and the
 * RichEdit 2.0 class. Each creation goes through Create, which adds WS_CHILD and WS_VISIBLE and
 * passes the control id as the menu handle, then the font is set without a redraw. Combo boxes and
 * auto-width labels are measured after creation and resized, so their final size depends on the
 * font already being set. Rich edit boxes need the RichEdit library loaded first, and files reach
 * them from memory through an EDITSTREAM callback.
 */
#include "win32/ui_controls.h"

#include <richedit.h>

#include "win32/ui_handles.h"
#include "win32/ui_system.h"

namespace {

HINSTANCE Instance() { return GetModuleHandleA(nullptr); }

HWND Create(HWND parent, DWORD exStyle, const char* cls, const char* text, DWORD style, UiBounds b, int id)
{
    // For child windows the menu argument carries the control id, which WM_COMMAND and GetDlgItem
    // then report.
    return CreateWindowExA(exStyle, cls, text, style | WS_CHILD | WS_VISIBLE, b.Left, b.Top, b.Width,
                           b.Height, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), Instance(),
                           nullptr);
}

void SetFont(HWND w, HFONT font)
{
    if (w && font) SendMessageA(w, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}

}   // namespace

UiBounds UI_ScaleBounds(UiBounds b, UINT dpi)
{
    // Edges rather than sizes, so that controls that touch at 96 DPI still touch.
    auto at = [dpi](int n) { return MulDiv(n, static_cast<int>(dpi), 96); };
    // At 144 DPI, Left 1 Width 1 gives left 2 and width 1, ending at 3 exactly where a neighbour
    // at Left 2 starts; scaling the width alone would give 2 and overlap.
    return {at(b.Left), at(b.Top), at(b.Left + b.Width) - at(b.Left), at(b.Top + b.Height) - at(b.Top)};
}

bool UI_LoadRichEdit()
{
    static HMODULE lib = LoadLibraryA("Riched20.dll");   // kept for the life of the process
    return lib != nullptr;
}

HWND UI_CreatePushButton(HWND parent, int id, const char* caption, UiBounds b, HFONT font, bool ownerDrawn)
{
    HWND w =
        Create(parent, 0, "BUTTON", caption, WS_TABSTOP | (ownerDrawn ? BS_OWNERDRAW : BS_PUSHBUTTON), b, id);
    SetFont(w, font);
    return w;
}

HWND UI_CreateLabel(HWND parent, int id, const char* caption, UiBounds b, HFONT font, bool autoWidth)
{
    HWND w = Create(parent, 0, "STATIC", caption, SS_LEFT | SS_NOPREFIX, b, id);
    SetFont(w, font);
    // The caption is set a second time so it is measured with the font just applied.
    if (w && autoWidth) UI_SetLabelCaption(w, caption, true);
    return w;
}

void UI_SetLabelCaption(HWND label, const std::string& caption, bool autoWidth)
{
    SetWindowTextA(label, caption.c_str());
    if (!autoWidth) return;
    // Measures with the label's own font, or the system font when none was set, so the width
    // matches what is drawn; the height stays as it is.
    UiWindowDc dc(label);
    HFONT font = reinterpret_cast<HFONT>(SendMessageA(label, WM_GETFONT, 0, 0));
    UiSelect sel(dc.Get(), font ? static_cast<HGDIOBJ>(font) : GetStockObject(SYSTEM_FONT));
    SIZE s{};
    GetTextExtentPoint32A(dc.Get(), caption.c_str(), static_cast<int>(caption.size()), &s);
    RECT r{};
    GetClientRect(label, &r);
    SetWindowPos(label, nullptr, 0, 0, s.cx, r.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HWND UI_CreateComboBox(HWND parent, int id, UiBounds b, HFONT font, int dropDownCount)
{
    HWND w =
        Create(parent, 0, "COMBOBOX", "", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL, b, id);
    if (!w) return nullptr;
    SetFont(w, font);
    UI_PlaceComboBox(w, b, dropDownCount);
    return w;
}

void UI_PlaceComboBox(HWND combo, UiBounds b, int dropDownCount)
{
    // The closed field is as high as its selection field makes it. Systems differ
    // in what they add to the height asked for, so step the asked height by what
    // the box is off its designed height until the two agree.
    LRESULT asked = SendMessageA(combo, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0);
    // At most four corrections: designed 21, box 23, item height 15 gives off -2 and asks 13, then
    // measures again. Stops when the heights agree or the asked height would reach zero.
    for (int i = 0; i < 4 && asked > 0; ++i) {
        RECT r{};
        GetWindowRect(combo, &r);
        const int off = b.Height - (r.bottom - r.top);
        if (off == 0 || asked + off <= 0) break;
        asked += off;
        SendMessageA(combo, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), asked);
    }
    // For a combo box the window height given is the height with the list open.
    const LRESULT item = SendMessageA(combo, CB_GETITEMHEIGHT, 0, 0);
    const int list = static_cast<int>(item > 0 ? item : 16) * dropDownCount + 2;
    SetWindowPos(combo, nullptr, b.Left, b.Top, b.Width, b.Height + list, SWP_NOZORDER | SWP_NOACTIVATE);
}

HWND UI_CreateRichEdit(HWND parent, int id, UiBounds b, DWORD style, DWORD exStyle, HFONT font)
{
    if (!UI_LoadRichEdit()) return nullptr;
    HWND w = Create(parent, exStyle, "RichEdit20A", "", style, b, id);
    if (!w) return nullptr;
    // Raises the limit far above RichEdit's 32K default so long texts load whole.
    SendMessageA(w, EM_EXLIMITTEXT, 0, 0x7FFFFFF0);
    SetFont(w, font);
    return w;
}

HWND UI_CreateInputEdit(HWND parent, int id, UiBounds b, HFONT font)
{
    HWND w = Create(parent, WS_EX_CLIENTEDGE, "EDIT", "", WS_TABSTOP | ES_AUTOHSCROLL, b, id);
    SetFont(w, font);
    return w;
}

std::string UI_GetText(HWND w)
{
    // The length can overestimate; the count actually copied decides the final size.
    const int n = GetWindowTextLengthA(w);
    std::string t(static_cast<size_t>(n) + 1, '\0');
    const int got = GetWindowTextA(w, &t[0], n + 1);
    t.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return t;
}

void UI_ComboSetItems(HWND combo, const std::vector<std::string>& items)
{
    SendMessageA(combo, CB_RESETCONTENT, 0, 0);
    for (const std::string& s : items)
        SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s.c_str()));
}

namespace {

struct StreamSource {
    const std::string* data;
    size_t pos;
};

DWORD CALLBACK ReadStream(DWORD_PTR cookie, LPBYTE buf, LONG size, LONG* done)
{
    auto* s = reinterpret_cast<StreamSource*>(cookie);
    // pos never passes the size, so left cannot underflow; reporting zero bytes ends the stream.
    const size_t left = s->data->size() - s->pos;
    const size_t n = left < static_cast<size_t>(size) ? left : static_cast<size_t>(size);
    if (n) CopyMemory(buf, s->data->data() + s->pos, n);
    s->pos += n;
    *done = static_cast<LONG>(n);
    return 0;
}

bool StreamIn(HWND richEdit, const std::string& data, WPARAM format)
{
    StreamSource src{&data, 0};
    EDITSTREAM es{};
    es.dwCookie = reinterpret_cast<DWORD_PTR>(&src);
    es.pfnCallback = ReadStream;
    SendMessageA(richEdit, EM_STREAMIN, format, reinterpret_cast<LPARAM>(&es));
    return es.dwError == 0;
}

}   // namespace

int UI_RichEditLoadFile(HWND richEdit, const std::string& path, std::string* errorText)
{
    std::string data;
    if (UI_ReadWholeFile(path, &data, errorText) != 0) return -1;
    // Text starting with the RTF header is tried as RTF first; a stream the box rejects is loaded
    // again as plain text, which replaces whatever was loaded.
    const bool rtf = data.compare(0, 5, "{\\rtf") == 0;
    if (!rtf || !StreamIn(richEdit, data, SF_RTF)) StreamIn(richEdit, data, SF_TEXT);
    // Returns 0 even when the plain-text stream fails; only reading the file fails the call.
    return 0;
}
