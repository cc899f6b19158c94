#pragma once
// The text side of the launcher's message dialog TMsgBx: its markup, the
// marked and the displayed text, the paragraph formats, the optional
// formatting with arguments, and what the flags word says about the caption
// and the colours of the message area.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Markers, applied in this order to texts of at least 3 characters:
//   "^A|" LF (dropped later)   "^M|" CR   "^L|" 12 left   "^C|" 3 centred
//   "^O|" 15 bullet   "^R|" 18 right   "^T|" TAB (no effect)   "^N|" and "/n" CR LF
std::string ApplyMarkup(std::string text);

// Marker characters: removed from the shown text; 3, 12, 15 and 18 format
// their paragraph, the others have no effect.
bool MSGBX_IsMarker(char c);

struct MsgBxText {
    std::string Marked;    // with markers; every line break CR LF
    std::string Display;   // as shown: no markers
};

// Markup, then: trailing CR and LF removed, every LF dropped, an LF put after
// every CR. Display is that text without its markers.
MsgBxText MSGBX_PrepareText(const std::string& text);

enum ParaFormat : int { kParaLeft, kParaCenter, kParaRight, kParaBullet };

struct ParaMark {
    int32_t Pos;   // caret position in Display, a line break counting as CR and LF
    ParaFormat Format;
};

// Walks Marked from its first to its last-but-one character with a position
// that starts at 1: a formatting marker sets the format of the paragraph at the
// position, any other character advances it.
std::vector<ParaMark> MSGBX_ParagraphMarks(const std::string& marked);

// The position in a rich edit box that keeps a line break as one CR: the LFs
// before `pos` are not counted, and a position on the LF of a CR LF stays at
// the end of its line.
int32_t MSGBX_RichEditPos(const std::string& display, int32_t pos);

// Format arguments: integers and texts.
using MsgArg = std::variant<int64_t, std::string>;

// printf-like placeholders %d, %u, %x, %s and %% with an optional '-' and a
// width. False when a placeholder is unknown, an argument is missing or of the
// wrong kind.
bool MSGBX_Format(const std::string& format, const std::vector<MsgArg>& args, std::string* out);

// The text of the caption kind in bits 0 to 3; empty for none.
const char* MSGBX_CaptionKind(uint32_t flags);

struct MsgBxColours {
    uint32_t Background;   // 0x00BBGGRR
    bool HasTextColour;
    uint32_t Text;
};

// The colour scheme of the message area from bits 4 to 6.
MsgBxColours MSGBX_Colours(uint32_t flags);

inline constexpr uint32_t kMsgStayOnTop = 1u << 7;
inline constexpr uint32_t kMsgFixedFont = 1u << 30;
inline constexpr uint32_t kMsgPasswordInput = 1u << 31;
