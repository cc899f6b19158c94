/*
 * Loads a button's glyph bitmap from the program's resources and paints the owner-drawn button.
 * Painting goes in layers: the face, a black frame for the default button, a raised or sunken
 * edge, the glyph and caption centred as one group, and a focus rectangle. The bitmap holds
 * NumGlyphs images side by side, and the transparent colour is masked out through a monochrome
 * bitmap.
 */
#include "win32/glyph_button.h"

#include "win32/ui_app.h"

int GLYPH_Load(const char* name, GlyphButton* button, std::string* errorText)
{
    // LR_CREATEDIBSECTION loads the resource as a DIB section rather than converting it to the
    // screen's format.
    HANDLE h = LoadImageA(GetModuleHandleA(nullptr), name, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
    if (!h) {
        *errorText =
            std::string("Bitmap resource \"") + name + "\" not found: " + UI_SystemErrorText(GetLastError());
        return -1;
    }
    button->Glyph.Reset(static_cast<HBITMAP>(h));
    BITMAP bm{};
    GetObjectA(h, sizeof bm, &bm);
    // GlyphWidth is the width of the whole strip of images, not of one image.
    button->GlyphWidth = bm.bmWidth;
    button->GlyphHeight = bm.bmHeight;
    return 0;
}

namespace {

// Copies a w x h part of `src` onto `dst`, leaving out the pixels of the
// glyph's transparent colour (its bottom-left pixel).
void DrawTransparent(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, COLORREF transparent)
{
    UiMemoryDc maskDc(CreateCompatibleDC(dst));
    UiBitmap mask(CreateBitmap(w, h, 1, 1, nullptr));
    if (!maskDc.Valid() || !mask.Valid()) return;
    UiSelect selMask(maskDc.Get(), mask.Get());
    // Mono copy: white where the source has the transparent colour.
    const COLORREF oldSrcBk = SetBkColor(src, transparent);
    // With the source's background colour set to the transparent colour, the colour-to-mono copy
    // turns those pixels white and all others black.
    BitBlt(maskDc.Get(), 0, 0, w, h, src, sx, sy, SRCCOPY);
    SetBkColor(src, oldSrcBk);
    const COLORREF oldBk = SetBkColor(dst, RGB(255, 255, 255));
    const COLORREF oldText = SetTextColor(dst, RGB(0, 0, 0));
    // XOR, AND with the mask, XOR. Where the mask is white, the two XORs cancel and dst is kept;
    // where it is black, the AND clears dst and the second XOR leaves the source pixel.
    BitBlt(dst, x, y, w, h, src, sx, sy, SRCINVERT);
    BitBlt(dst, x, y, w, h, maskDc.Get(), 0, 0, SRCAND);
    BitBlt(dst, x, y, w, h, src, sx, sy, SRCINVERT);
    SetBkColor(dst, oldBk);
    SetTextColor(dst, oldText);
}

}   // namespace

void GLYPH_Draw(const GlyphButton& b, const DRAWITEMSTRUCT& dis)
{
    HDC dc = dis.hDC;
    RECT r = dis.rcItem;
    const bool pressed = (dis.itemState & ODS_SELECTED) != 0;
    const bool disabled = (dis.itemState & ODS_DISABLED) != 0;
    const bool focused = (dis.itemState & ODS_FOCUS) != 0;

    FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    if (b.IsDefault) {
        FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        InflateRect(&r, -1, -1);
    }
    DrawEdge(dc, &r, pressed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT | BF_ADJUST);

    // Glyph and caption side by side, centred as a group.
    HFONT font = reinterpret_cast<HFONT>(SendMessageA(b.Handle, WM_GETFONT, 0, 0));
    UiSelect selFont(dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(DEFAULT_GUI_FONT));
    SIZE text{};
    if (!b.Caption.empty())
        GetTextExtentPoint32A(dc, b.Caption.c_str(), static_cast<int>(b.Caption.size()), &text);
    // One image is the strip width divided by NumGlyphs, e.g. 48 with 2 images gives 24; a count
    // of 0 or less is treated as 1.
    const int imageWidth = b.Glyph.Valid() ? b.GlyphWidth / (b.NumGlyphs > 0 ? b.NumGlyphs : 1) : 0;
    const int spacing = imageWidth > 0 && text.cx > 0 ? 4 : 0;
    const int total = imageWidth + spacing + text.cx;
    // A pressed button moves its content one pixel right and down.
    const int shift = pressed ? 1 : 0;
    int x = r.left + (r.right - r.left - total) / 2 + shift;
    const int midY = (r.top + r.bottom) / 2 + shift;

    if (b.Glyph.Valid()) {
        UiMemoryDc src(CreateCompatibleDC(dc));
        if (src.Valid()) {
            UiSelect selBmp(src.Get(), b.Glyph.Get());
            const COLORREF transparent = GetPixel(src.Get(), 0, b.GlyphHeight - 1);
            // The second image is used only for a disabled button whose strip holds at least two
            // images.
            const int image = disabled && b.NumGlyphs > 1 ? 1 : 0;
            DrawTransparent(dc, x, midY - b.GlyphHeight / 2, imageWidth, b.GlyphHeight, src.Get(),
                            image * imageWidth, 0, transparent);
        }
        x += imageWidth + spacing;
    }
    if (!b.Caption.empty()) {
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(disabled ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
        TextOutA(dc, x, midY - text.cy / 2, b.Caption.c_str(), static_cast<int>(b.Caption.size()));
    }
    if (focused) {
        RECT f = r;
        InflateRect(&f, -2, -2);
        DrawFocusRect(dc, &f);
    }
}
