#pragma once
// The buttons of the message dialog TMsgBx and the arithmetic that sizes the
// dialog to its text, its input line and its row of buttons. Pixels throughout.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One button kind of the table.
struct TBC {
    std::string Caption;     // empty: no text
    uint16_t ModalResult;    // 0: the button does not close the dialog
    std::string GlyphName;   // bitmap resource with two images; empty: none
};

inline constexpr int kButtonKinds = 23;   // flag bits 8 to 30
inline constexpr int kFirstButtonBit = 8;

// Fills `def` with table entry `index` (0 to 22); other indexes give an empty entry.
void GetButtonDef(int index, TBC& def);

// The table indexes of the buttons the flags ask for, in ascending bit order.
std::vector<int> MSGBX_ButtonIndexes(uint32_t flags);

// The dialog is designed at 96 DPI: its margins grow with the DPI it is
// shown at (`dpi`), the measured sizes come in as they are at that DPI.
// A length designed at 96 DPI, at `dpi`, rounded to the nearest pixel.
int32_t MSGBX_Scale(int32_t designed, int32_t dpi);

// Width of a button: the larger of the glyph bitmap's width and 8, plus the
// caption's width, plus 8 (the eights at 96 DPI).
int32_t MSGBX_ButtonWidth(int32_t glyphWidth, int32_t captionWidth, int32_t dpi = 96);

// Measures the display text as a block: wrapWidth 0 for no wrapping.
using MsgBxMeasure = std::function<void(int32_t wrapWidth, int32_t* width, int32_t* height)>;

struct MsgBxTextSize {
    int32_t ClientWidth;
    int32_t ClientHeight;
    bool WordWrap;
};

// The client size of the message area: cw and ch are the widths of "W" and
// the height of "Xg" in its font. A text wider than four fifths of the screen
// wraps; the height is held to two thirds of the screen.
MsgBxTextSize MSGBX_SizeText(int32_t cw, int32_t screenWidth, int32_t screenHeight,
                             const MsgBxMeasure& measure, int32_t dpi = 96);

// Scroll bars when the box holds more lines than fit.
bool MSGBX_NeedsScrollBars(int32_t lineCount, int32_t clientHeight, int32_t ch);

struct MsgBxRect {
    int32_t Left, Top, Width, Height;
};

struct MsgBxLayoutIn {
    int32_t FormClientWidth;   // as designed, before sizing
    MsgBxTextSize Text;
    int32_t TextFrame;     // the message area's outer size minus its client size (per axis)
    int32_t InputHeight;   // 0: no input line
    std::vector<int32_t> ButtonWidths;
    int32_t Dpi = 96;   // the margins' DPI
};

struct MsgBxLayout {
    int32_t ClientWidth;
    int32_t ClientHeight;
    MsgBxRect Text;    // outer rectangle of the message area
    MsgBxRect Input;   // only meaningful with an input line
    std::vector<MsgBxRect> Buttons;
};

// The form around the message area: 10 pixels of margin, the input line 5
// below the text, the row of 35 pixel high buttons 10 below that, 10 apart,
// centred, or the form widened to hold them (pixels at 96 DPI).
MsgBxLayout MSGBX_Layout(const MsgBxLayoutIn& in);

// The default button among `count` created buttons: the asked one when it
// exists, else the first; -1 without buttons.
int MSGBX_DefaultIndex(int requested, int count);
