#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgbx_layout.h"
#include "msgbx_text.h"

namespace {

const char kFailure[] = "^C|Programmierung fehlgeschlagen./n/n^C|Programming failed.";

// The paragraph (0-based) that holds display position `pos`, a line break being CR LF.
int ParagraphAt(const std::string& display, int32_t pos)
{
    int para = 0;
    for (int32_t i = 0; i < pos && i < static_cast<int32_t>(display.size()); ++i)
        if (display[static_cast<size_t>(i)] == '\n') ++para;
    return para;
}

TEST(MsgBxText, TheLaunchersFailureMessage)
{
    const MsgBxText t = MSGBX_PrepareText(kFailure);
    EXPECT_EQ(t.Display, "Programmierung fehlgeschlagen.\r\n\r\nProgramming failed.");
    EXPECT_EQ(t.Marked, "\x03Programmierung fehlgeschlagen.\r\n\r\n\x03Programming failed.");

    const std::vector<ParaMark> marks = MSGBX_ParagraphMarks(t.Marked);
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0].Format, kParaCenter);
    EXPECT_EQ(marks[1].Format, kParaCenter);
    // The first and the third paragraph are centred; the empty second one is not touched.
    EXPECT_EQ(ParagraphAt(t.Display, marks[0].Pos), 0);
    EXPECT_EQ(ParagraphAt(t.Display, marks[1].Pos), 2);
    // In a box that keeps one CR per line break the positions stay in those paragraphs.
    const std::string oneCr = "Programmierung fehlgeschlagen.\r\rProgramming failed.";
    const int32_t second = MSGBX_RichEditPos(t.Display, marks[1].Pos);
    EXPECT_GT(second, static_cast<int32_t>(oneCr.rfind('\r')));
    EXPECT_LT(MSGBX_RichEditPos(t.Display, marks[0].Pos), 30);
}

TEST(MsgBxText, MarkupAndLineBreaks)
{
    struct Case {
        const char* text;
        const char* display;
    };
    const Case cases[] = {
        {"/n", "/n"},   // too short to be scanned
        {"ab", "ab"},
        {"eins^N|zwei", "eins\r\nzwei"},
        {"eins/nzwei", "eins\r\nzwei"},
        {"eins^M|zwei", "eins\r\nzwei"},
        {"eins\rzwei", "eins\r\nzwei"},
        {"eins\nzwei", "einszwei"},   // a bare LF is dropped
        {"eins^A|zwei", "einszwei"},
        {"eins\r\nzwei", "eins\r\nzwei"},
        {"text/n/n", "text"},   // trailing breaks removed
        {"text\r\n\r\r\n\n", "text"},
        {"a\tb^T|c", "abc"},        // tabs are markers without effect
        {"^c|lower", "^c|lower"},   // markup is case-sensitive
        {"^L|l^R|r^O|o", "lro"},
        {"\x02\x0E\x10x", "x"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(MSGBX_PrepareText(c.text).Display, c.display) << c.text;
}

TEST(MsgBxText, ParagraphFormatsOfEachMarker)
{
    const MsgBxText t = MSGBX_PrepareText("^L|a/n^R|b/n^O|c/n^C|d/n^T|e");
    const std::vector<ParaMark> marks = MSGBX_ParagraphMarks(t.Marked);
    ASSERT_EQ(marks.size(), 4u);
    const ParaFormat formats[] = {kParaLeft, kParaRight, kParaBullet, kParaCenter};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(marks[i].Format, formats[i]);
        EXPECT_EQ(ParagraphAt(t.Display, marks[i].Pos), static_cast<int>(i));
    }
    // The last character is not examined.
    EXPECT_TRUE(MSGBX_ParagraphMarks(MSGBX_PrepareText("abc^C|").Marked).empty());
}

TEST(MsgBxText, RichEditPositionsCountOneCharacterPerBreak)
{
    const std::string d = "ab\r\ncd\r\nef";
    EXPECT_EQ(MSGBX_RichEditPos(d, 0), 0);
    EXPECT_EQ(MSGBX_RichEditPos(d, 4), 3);    // 'c'
    EXPECT_EQ(MSGBX_RichEditPos(d, 3), 2);    // on the LF: the end of "ab"
    EXPECT_EQ(MSGBX_RichEditPos(d, 9), 7);    // 'f'
    EXPECT_EQ(MSGBX_RichEditPos(d, 99), 8);   // clamped to the end
}

TEST(MsgBxText, FormatWithArguments)
{
    std::string out;
    ASSERT_TRUE(MSGBX_Format("Port %s: %d Fehler, 0x%x, 100%%",
                             {std::string("COM3"), int64_t{2}, int64_t{255}}, &out));
    EXPECT_EQ(out, "Port COM3: 2 Fehler, 0xFF, 100%");
    ASSERT_TRUE(MSGBX_Format("[%5d][%-4s]", {int64_t{42}, std::string("ab")}, &out));
    EXPECT_EQ(out, "[   42][ab  ]");

    const std::pair<const char*, std::vector<MsgArg>> bad[] = {
        {"%d", {std::string("x")}},                            // wrong kind
        {"%s", {int64_t{1}}},       {"%d %d", {int64_t{1}}},   // one too few
        {"%q", {int64_t{1}}},                                  // unknown
        {"50%", {int64_t{1}}},                                 // cut short
    };
    for (const auto& [format, args] : bad) EXPECT_FALSE(MSGBX_Format(format, args, &out)) << format;
}

TEST(MsgBxText, CaptionKindsAndColourSchemes)
{
    EXPECT_STREQ(MSGBX_CaptionKind(0x104), "Warnung");
    EXPECT_STREQ(MSGBX_CaptionKind(3), "Confirmfation");
    EXPECT_STREQ(MSGBX_CaptionKind(0), "");
    EXPECT_STREQ(MSGBX_CaptionKind(9), "");

    struct Case {
        uint32_t flags;
        uint32_t background;
        bool hasText;
    };
    const Case cases[] = {
        {0x104, 0xC0C0C0, false}, {0x10, 0x00FF00, false}, {0x20, 0xFF0000, true},  {0x30, 0xFFFF00, false},
        {0x40, 0x0000FF, false},  {0x50, 0xC0C0C0, false}, {0x70, 0xC0C0C0, false}, {0x8F, 0xC0C0C0, false},
    };
    for (const Case& c : cases) {
        const MsgBxColours col = MSGBX_Colours(c.flags);
        EXPECT_EQ(col.Background, c.background) << std::hex << c.flags;
        EXPECT_EQ(col.HasTextColour, c.hasText) << std::hex << c.flags;
    }
    EXPECT_EQ(MSGBX_Colours(0x20).Text, 0x00FFFFu);
}

TEST(MsgBxButtons, TableAndFlagBits)
{
    struct Case {
        int index;
        const char* caption;
        uint16_t result;
        const char* glyph;
    };
    const Case cases[] = {
        {0, "Ok", 1, "BBOK"},
        {2, "Ja alle", 1001, "BBALL"},
        {6, "Ignore", 5, ""},
        {9, "Beenden", 8, "BBDOOROPEN"},
        {11,
         "Datei \xF6"
         "ffnen",
         1002, ""},
        {13, "", 7, ""},
        {16, "", 0, ""},
        {20, "Abbrechen", 2, "BBCANCEL"},
        {22, "Abbrechen", 2, "BBCANCEL"},
        {23, "", 0, ""},
        {-1, "", 0, ""},
    };
    for (const Case& c : cases) {
        TBC def{"junk", 99, "junk"};
        GetButtonDef(c.index, def);
        EXPECT_EQ(def.Caption, c.caption) << c.index;
        EXPECT_EQ(def.ModalResult, c.result) << c.index;
        EXPECT_EQ(def.GlyphName, c.glyph) << c.index;
    }
    EXPECT_EQ(MSGBX_ButtonIndexes(0x104), (std::vector<int>{0}));
    EXPECT_EQ(MSGBX_ButtonIndexes((1u << 13) | (1u << 8) | (1u << 30) | 0xFF), (std::vector<int>{0, 5, 22}));
    EXPECT_EQ(MSGBX_ButtonIndexes(0xFFFFFFFF).size(), 23u);
    EXPECT_TRUE(MSGBX_ButtonIndexes(0x800000FF).empty());
}

// A text of fixed size: `lines` lines of `width` pixels, 20 pixels high each;
// with wrapping the text reflows into the given width.
MsgBxMeasure Block(int32_t width, int32_t lines)
{
    return [=](int32_t wrap, int32_t* w, int32_t* h) {
        if (wrap == 0) {
            *w = width;
            *h = lines * 20;
        } else {
            const int32_t perLine = (width + wrap - 1) / wrap;
            *w = std::min(width, wrap);
            *h = lines * perLine * 20;
        }
    };
}

TEST(MsgBxLayout, TheLaunchersWarningOnA1024By768Screen)
{
    // cw 18: "W" in Times New Roman 19 px; text 240 x 60.
    const MsgBxTextSize s = MSGBX_SizeText(18, 1024, 768, Block(240, 3));
    EXPECT_FALSE(s.WordWrap);
    EXPECT_EQ(s.ClientWidth, 240 + 40 + 18);
    EXPECT_EQ(s.ClientHeight, 60);

    const MsgBxLayout l = MSGBX_Layout({304, s, 30, 0, {MSGBX_ButtonWidth(36, 24)}});
    EXPECT_EQ(l.ClientWidth, 318);
    EXPECT_EQ(l.ClientHeight, 60 + 30 + 60);
    EXPECT_EQ(l.Text.Left, 10);
    EXPECT_EQ(l.Text.Top, 10);
    EXPECT_EQ(l.Text.Width, 298);
    EXPECT_EQ(l.Text.Height, 90);
    ASSERT_EQ(l.Buttons.size(), 1u);
    EXPECT_EQ(l.Buttons[0].Width, 68);
    EXPECT_EQ(l.Buttons[0].Height, 35);
    EXPECT_EQ(l.Buttons[0].Top, 110);
    // x after the row is 10 + 68 + 10; the row moves right by half of what is left.
    EXPECT_EQ(l.Buttons[0].Left, 10 + (318 - 88) / 2);
}

TEST(MsgBxLayout, SmallTextKeepsTheDesignedWidth)
{
    const MsgBxTextSize s = MSGBX_SizeText(10, 1024, 768, Block(20, 1));
    const MsgBxLayout l = MSGBX_Layout({304, s, 30, 0, {}});
    EXPECT_EQ(l.ClientWidth, 304);
    EXPECT_EQ(l.Text.Width, 284);
    EXPECT_TRUE(l.Buttons.empty());
}

TEST(MsgBxLayout, WideTextWrapsAndLongTextIsCutToTwoThirds)
{
    // 4/5 of 1000 is 800; 2000 px of text wraps at 800 - 10 * 10 = 700.
    const MsgBxTextSize wide = MSGBX_SizeText(10, 1000, 900, Block(2000, 1));
    EXPECT_TRUE(wide.WordWrap);
    EXPECT_EQ(wide.ClientWidth, 710);
    EXPECT_EQ(wide.ClientHeight, 60);

    const MsgBxTextSize tall = MSGBX_SizeText(10, 1000, 900, Block(100, 200));
    EXPECT_FALSE(tall.WordWrap);
    EXPECT_EQ(tall.ClientHeight, 600);   // the smallest of 4000, 820 and 900 div 3 * 2
    EXPECT_TRUE(MSGBX_NeedsScrollBars(200, tall.ClientHeight, 20));
    EXPECT_FALSE(MSGBX_NeedsScrollBars(30, tall.ClientHeight, 20));
    EXPECT_FALSE(MSGBX_NeedsScrollBars(3, 60, 20));
    EXPECT_TRUE(MSGBX_NeedsScrollBars(4, 60, 20));

    // On a low screen the screen height less 80 is the limit.
    EXPECT_EQ(MSGBX_SizeText(10, 1000, 200, Block(100, 200)).ClientHeight, 120);
    // A wide "W" on a narrow screen: the width is held to the screen less 10.
    EXPECT_EQ(MSGBX_SizeText(30, 100, 900, Block(40, 1)).ClientWidth, 90);
}

TEST(MsgBxLayout, ManyButtonsWidenTheForm)
{
    const MsgBxTextSize s{100, 20, false};
    const MsgBxLayout l = MSGBX_Layout({304, s, 30, 0, {100, 120, 90}});
    // 10 + 100 + 10 + 120 + 10 + 90 + 10 = 350
    EXPECT_EQ(l.ClientWidth, 350);
    EXPECT_EQ(l.Text.Width, 330);
    const int32_t lefts[] = {10, 120, 250};
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(l.Buttons[i].Left, lefts[i]);
}

TEST(MsgBxLayout, InputLineSitsBetweenTextAndButtons)
{
    const MsgBxTextSize s{100, 40, false};
    const MsgBxLayout l = MSGBX_Layout({304, s, 30, 23, {50}});
    EXPECT_EQ(l.ClientHeight, 70 + 60 + 33);
    EXPECT_EQ(l.Text.Height, 70);
    EXPECT_EQ(l.Input.Top, 85);
    EXPECT_EQ(l.Input.Width, l.Text.Width);
    EXPECT_EQ(l.Buttons[0].Top, 10 + 70 + 10 + 33);
    EXPECT_EQ(l.Buttons[0].Height, 35);
}

TEST(MsgBxLayout, DefaultButtonIndex)
{
    EXPECT_EQ(MSGBX_DefaultIndex(0, 1), 0);
    EXPECT_EQ(MSGBX_DefaultIndex(2, 3), 2);
    EXPECT_EQ(MSGBX_DefaultIndex(3, 3), 0);
    EXPECT_EQ(MSGBX_DefaultIndex(255, 2), 0);
    EXPECT_EQ(MSGBX_DefaultIndex(0, 0), -1);
}

}   // namespace

TEST(MsgBxLayout, ScaleRoundsHalfAwayFromZeroAsMulDivDoes)
{
    const struct {
        int32_t designed, dpi, expected;
    } cases[] = {
        {10, 96, 10}, {10, 120, 13}, {5, 144, 8}, {35, 144, 53}, {-5, 144, -8}, {60, 192, 120}, {7, 0, 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MSGBX_Scale(c.designed, c.dpi), c.expected) << c.designed << " at " << c.dpi << " DPI";
}

TEST(MsgBxLayout, MarginsAndButtonRowGrowWithTheDpi)
{
    // The warning of the 1024 x 768 case above, its measured sizes as they
    // are at each DPI: every rectangle is the 96-DPI one scaled, give or take
    // the rounding of the two terms that meet in an edge.
    const MsgBxTextSize s96 = MSGBX_SizeText(18, 1024, 768, Block(240, 3));
    const MsgBxLayout l96 = MSGBX_Layout({304, s96, 30, 23, {MSGBX_ButtonWidth(36, 24), 50}});
    for (int32_t dpi : {120, 144, 192}) {
        const auto at = [dpi](int32_t n) { return MSGBX_Scale(n, dpi); };
        // Three lines of at(240) pixels, at(20) high each, on the same screen.
        const MsgBxMeasure text = [&](int32_t, int32_t* w, int32_t* h) {
            *w = at(240);
            *h = 3 * at(20);
        };
        const MsgBxTextSize s = MSGBX_SizeText(at(18), at(1024), at(768), text, dpi);
        EXPECT_NEAR(s.ClientWidth, at(s96.ClientWidth), 1) << dpi;
        const MsgBxLayout l =
            MSGBX_Layout({at(304), s, at(30), at(23), {MSGBX_ButtonWidth(36, at(24), dpi), at(50)}, dpi});
        EXPECT_NEAR(l.ClientWidth, at(l96.ClientWidth), 2) << dpi;
        EXPECT_NEAR(l.ClientHeight, at(l96.ClientHeight), 2) << dpi;
        const MsgBxRect pairs[][2] = {{l.Text, l96.Text}, {l.Input, l96.Input}};
        for (const auto& p : pairs) {
            EXPECT_NEAR(p[0].Left, at(p[1].Left), 2) << dpi;
            EXPECT_NEAR(p[0].Top, at(p[1].Top), 2) << dpi;
            EXPECT_NEAR(p[0].Width, at(p[1].Width), 2) << dpi;
            EXPECT_NEAR(p[0].Height, at(p[1].Height), 2) << dpi;
        }
        ASSERT_EQ(l.Buttons.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_NEAR(l.Buttons[i].Top, at(l96.Buttons[i].Top), 2) << dpi;
            EXPECT_NEAR(l.Buttons[i].Height, at(l96.Buttons[i].Height), 2) << dpi;
        }
        // The glyph is a bitmap of its own size; only the padding grows.
        EXPECT_EQ(l.Buttons[0].Width, 36 + at(24) + at(8)) << dpi;
    }
}
