/*
 * Keeps several runs readable on one screen: on a terminal, lines said while the board is shown
 * wait in messages_ until the next Draw, which prints them above one row per run and the footer,
 * then overwrites the previous board by moving the cursor up drawn_ lines. Elsewhere lines are
 * written at once. Flush prints what still waits and sets drawn_ to 0, so the next Draw starts
 * below.
 */
#include "board.h"

#include <vector>

#include "console_text.h"
#include "platform.h"
#include "results.h"
#include "told.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Pad(const std::string& text, size_t width)
{
    // Never shortens: text at or past the width comes back unchanged.
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// The last part of a path: ttyUSB0, COM12. The folder is the same for all
// on a bench, and its room is better spent on the bar and the percentage.
std::string LastPart(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    // A path ending in a separator stays whole, since it has no last part.
    return slash == std::string::npos || slash + 1 == path.size() ? path : path.substr(slash + 1);
}

}   // namespace

FlashBoard::FlashBoard(bool quiet) : terminal_(KF_IsTerminal(KF_STDOUT)), quiet_(quiet) {}

void FlashBoard::Say(const std::string& text, bool error)
{
    // While the board is shown, errors also wait and go to stdout, above the board.
    if (Shown())
        messages_.push_back(text);
    else
        KF_Write(error ? KF_STDERR : KF_STDOUT, text + "\n");
}

void FlashBoard::Say(const FlashChild& c, const std::string& text, bool error)
{
    Say("[" + c.device + "] " + text, error);
}

std::string FlashBoard::StateOf(const FlashChild& c, int width) const
{
    if (!c.running) return FLASH_ResultText(c);
    if (c.process.output < 0) return "ended";
    if (c.told.barOpen) {
        ConsoleBar b = c.told.bar;
        // The bar's time moves on by the time since its last report, so it keeps counting between
        // reports.
        b.seconds += std::chrono::duration<double>(Clock::now() - c.told.barAt).count();
        return CONSOLE_BarLine(b, width);
    }
    return c.told.activity.empty() ? "starting" : c.told.activity;
}

void FlashBoard::Draw(const std::vector<const FlashChild*>& rows, const std::string& footer)
{
    if (!Shown()) return;
    const int width = KF_TerminalWidth();
    // Short names, unless two rows would look alike.
    std::vector<std::string> names;
    for (const FlashChild* c : rows) names.push_back(LastPart(c->device));
    for (size_t i = 0; i < names.size(); ++i)
        for (size_t j = i + 1; j < names.size(); ++j)
            if (names[i] == names[j] && rows[i]->device != rows[j]->device) {
                names.clear();
                for (const FlashChild* c : rows) names.push_back(c->device);
                // Setting both indexes to the size ends both loops once full paths replace the
                // short names, e.g. for /dev/a/ttyUSB0 and /dev/b/ttyUSB0.
                i = j = names.size();
            }
    // The instrument's own name beside its port's, once it was read.
    for (size_t i = 0; i < names.size(); ++i)
        if (!rows[i]->told.target.unitId.empty())
            names[i].append(1, ' ').append(FLASH_UnitText(rows[i]->told.target.unitId));
    // The name column is 6 to 40 wide; a longer name is cut when the line is cut to the width.
    size_t devices = 6;
    for (const std::string& n : names) devices = n.size() > devices ? n.size() : devices;
    if (devices > 40) devices = 40;
    std::string out;
    if (drawn_ > 0) out += "\x1b[" + std::to_string(drawn_) + "A";
    for (const std::string& m : messages_) out += "\r\x1b[K" + m + "\n";
    messages_.clear();
    int lines = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const FlashChild* c = rows[i];
        // The state gets at least 20 columns: with width 80 and a column of 10 it gets 68.
        const int room = width - static_cast<int>(devices) - 2;
        std::string line = Pad(names[i], devices) + "  " + StateOf(*c, room > 20 ? room : 20);
        if (line.size() > static_cast<size_t>(width)) line.resize(static_cast<size_t>(width));
        out += "\r\x1b[K" + line + "\n";
        ++lines;
    }
    if (!footer.empty()) {
        std::string line = footer;
        if (line.size() > static_cast<size_t>(width)) line.resize(static_cast<size_t>(width));
        out += "\r\x1b[K" + line + "\n";
        ++lines;
    }
    // A board that shrank: the lines below the new one are cleared.
    for (int i = lines; i < drawn_; ++i) out += "\r\x1b[K\n";
    // The cursor goes back up to just below the new board, so the next Draw's climb of drawn_
    // lines lands at its top.
    if (drawn_ > lines) out += "\x1b[" + std::to_string(drawn_ - lines) + "A";
    drawn_ = lines;
    KF_Write(KF_STDOUT, out);
}

void FlashBoard::Flush()
{
    for (const std::string& m : messages_) KF_Write(KF_STDOUT, m + "\n");
    messages_.clear();
    drawn_ = 0;
}
