/*
 * Holds the message dialog's table of 23 button kinds and the pure arithmetic that places the
 * dialog's parts. Flag bits pick table rows, and the caller passes in the measured text and glyph
 * sizes. MSGBX_SizeText's result goes into MSGBX_Layout, which returns rectangles for the text,
 * the input line and each button. Margins are designed at 96 DPI and pass through MSGBX_Scale; no
 * window is touched, so results depend only on the arguments.
 */
#include "msgbx_layout.h"

#include <algorithm>
#include <array>

namespace {

// One row of the table, held as pointers to string literals; GetButtonDef copies a row into a TBC
// with owned strings.
struct ButtonRow {
    const char* caption;
    uint16_t modalResult;
    const char* glyph;
};

// Captions are 8-bit text ("\xF6" is o-umlaut).
const std::array<ButtonRow, kButtonKinds> kButtons{{
    {"Ok", 1, "BBOK"},
    {"Ja", 6, "BBYES"},
    {"Ja alle", 1001, "BBALL"},
    {"Widerholen", 4, "BBRETRY"},
    {"Abort", 3, "BBABORT"},
    {"Nein", 7, "BBNO"},
    {"Ignore", 5, ""},
    {"*", 1, ""},
    {"Anmelden", 1, "BBLOGIN"},
    {"Beenden", 8, "BBDOOROPEN"},
    {"Weiterfahren", 1, "BBOK"},
    {"Datei \xF6"
     "ffnen",
     1002, ""},
    {"Fortfahren", 1003, ""},
    {"", 7, ""},
    {"", 5, ""},
    {"Hilfe", 9, ""},
    {"", 0, ""},
    {"", 0, ""},
    {"", 0, ""},
    {"", 0, ""},
    {"Abbrechen", 2, "BBCANCEL"},
    {"", 0, ""},
    {"Abbrechen", 2, "BBCANCEL"},
}};

}   // namespace

void GetButtonDef(int index, TBC& def)
{
    // An index outside the table gives an empty caption and glyph and ModalResult 0, which is a
    // button that does not close the dialog.
    if (index < 0 || index >= kButtonKinds) {
        def = TBC{"", 0, ""};
        return;
    }
    const ButtonRow& b = kButtons[static_cast<size_t>(index)];
    def = TBC{b.caption, b.modalResult, b.glyph};
}

std::vector<int> MSGBX_ButtonIndexes(uint32_t flags)
{
    std::vector<int> out;
    // Bit 8 maps to index 0 and bit 30 to index 22; e.g. flags 0x104 set bit 2, which is below the
    // range, and bit 8, giving {0}.
    for (int k = kFirstButtonBit; k < kFirstButtonBit + kButtonKinds; ++k)
        if (flags & (1u << k)) out.push_back(k - kFirstButtonBit);
    return out;
}

int32_t MSGBX_Scale(int32_t designed, int32_t dpi)
{
    if (dpi <= 0) dpi = 96;
    // Rounded half away from zero, as the system's MulDiv does.
    const int64_t n = int64_t{designed} * dpi;
    // The product is taken in 64 bits so it cannot wrap; e.g. 10 at 144 DPI gives 1440, (1440 +
    // 48) / 96 = 15, and -10 gives (-1440 - 48) / 96 = -15 after truncation.
    return static_cast<int32_t>(n >= 0 ? (n + 48) / 96 : (n - 48) / 96);
}

int32_t MSGBX_ButtonWidth(int32_t glyphWidth, int32_t captionWidth, int32_t dpi)
{
    const int32_t pad = MSGBX_Scale(8, dpi);
    return std::max(glyphWidth, pad) + captionWidth + pad;
}

MsgBxTextSize MSGBX_SizeText(int32_t cw, int32_t screenWidth, int32_t screenHeight,
                             const MsgBxMeasure& measure, int32_t dpi)
{
    // Divided before it is multiplied, so a width of 1024 gives 204 * 4 = 816, not 819.
    const int32_t limit = screenWidth / 5 * 4;
    int32_t w = 0, h = 0;
    measure(0, &w, &h);
    w += MSGBX_Scale(40, dpi);
    bool wrap = false;
    if (w > limit) {
        // A wrap width below one pixel would measure nothing on a tiny screen.
        w = std::max(limit - 10 * cw, 1);
        measure(w, &w, &h);
        wrap = true;
    }
    MsgBxTextSize s;
    s.ClientWidth = std::min(w + cw, screenWidth - 10);
    s.ClientHeight = std::min({h, screenHeight - 80, screenHeight / 3 * 2});
    s.WordWrap = wrap;
    return s;
}

bool MSGBX_NeedsScrollBars(int32_t lineCount, int32_t clientHeight, int32_t ch)
{
    if (ch <= 0) return false;
    return lineCount > clientHeight / ch;
}

MsgBxLayout MSGBX_Layout(const MsgBxLayoutIn& in)
{
    MsgBxLayout l;
    const int32_t m5 = MSGBX_Scale(5, in.Dpi), m10 = MSGBX_Scale(10, in.Dpi);
    const int32_t m60 = MSGBX_Scale(60, in.Dpi);   // margins and the row of buttons
    const int32_t extra = in.InputHeight > 0 ? in.InputHeight + m10 : 0;
    const int32_t textHeight = in.Text.ClientHeight + in.TextFrame;
    l.ClientWidth = std::max(in.FormClientWidth, in.Text.ClientWidth + 2 * m10);
    l.ClientHeight = textHeight + m60 + extra;
    l.Text = {m10, m10, l.ClientWidth - 2 * m10, l.ClientHeight - m60 - extra};
    l.Input = {l.Text.Left, l.Text.Top + l.Text.Height + m5, l.Text.Width, in.InputHeight};

    int32_t x = m10;
    const int32_t top = l.Text.Top + l.Text.Height + m10 + extra;
    // Buttons run from their top down to 5 above the bottom; at 96 DPI that is 60 - 10 - 10 - 5 =
    // 35 pixels, whatever the text height.
    const int32_t height = l.ClientHeight - top - m5;
    for (int32_t width : in.ButtonWidths) {
        l.Buttons.push_back({x, top, width, height});
        x += width + m10;
    }
    // Here x ends one gap past the last button. When the row is wider than the form, the form and
    // the text widen to it; otherwise every button moves right by half the spare width, e.g. a
    // width of 400 with x at 300 shifts each by 50.
    if (l.ClientWidth < x) {
        l.ClientWidth = x;
        l.Text.Width = x - 2 * m10;
    } else {
        const int32_t shift = (l.ClientWidth - x) / 2;
        for (MsgBxRect& b : l.Buttons) b.Left += shift;
    }
    return l;
}

int MSGBX_DefaultIndex(int requested, int count)
{
    if (count <= 0) return -1;
    return (requested >= 0 && requested < count) ? requested : 0;
}
