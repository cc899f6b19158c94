#pragma once
// The message dialog's glyph button: an owner-drawn push button with a
// bitmap of two images side by side (normal and disabled), its caption beside
// the glyph, and a frame that marks the default button.
#include <windows.h>

#include <cstdint>
#include <string>

#include "win32/ui_handles.h"

struct GlyphButton {
    HWND Handle = nullptr;
    std::string Caption;
    uint16_t ModalResult = 0;
    UiBitmap Glyph;           // none when the button has no glyph
    int32_t GlyphWidth = 0;   // of the whole bitmap
    int32_t GlyphHeight = 0;
    int NumGlyphs = 2;
    bool IsDefault = false;
};

// Loads bitmap resource `name` as the button's glyph. -1 with the loader's
// error text when there is no such bitmap.
int GLYPH_Load(const char* name, GlyphButton* button, std::string* errorText);

// Draws the button for WM_DRAWITEM.
void GLYPH_Draw(const GlyphButton& button, const DRAWITEMSTRUCT& dis);
