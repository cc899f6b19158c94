#pragma once
// The launcher's modal message dialog TMsgBx: markup text in a rich text box,
// a caption kind, a colour scheme and glyph buttons chosen by a flags word.
#include <cstdint>
#include <string>
#include <vector>

#include "msgbx_text.h"

// Shows `text` (formatted with `args` when there are any) and returns the
// modal result: that of the button pressed, 2 for Escape or the close box, and
// 2 when the dialog could not be created.
int ShowMsgBx(const std::string& text, const std::vector<MsgArg>& args, uint32_t flags, uint8_t defaultIndex);
