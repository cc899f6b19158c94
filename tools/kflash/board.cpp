#include "board.h"

#include "children.h"
#include "console_text.h"
#include "platform.h"
#include "results.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Pad(const std::string& text, size_t width)
{
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

}   // namespace

FlashBoard::FlashBoard(bool quiet) : terminal_(KF_IsTerminal(KF_STDOUT)), quiet_(quiet) {}

void FlashBoard::Say(const std::string& text, bool error)
{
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
        b.seconds += std::chrono::duration<double>(Clock::now() - c.told.barAt).count();
        return CONSOLE_BarLine(b, width);
    }
    return c.told.activity.empty() ? "starting" : c.told.activity;
}

void FlashBoard::Draw(const std::vector<const FlashChild*>& rows, const std::string& footer)
{
    if (!Shown()) return;
    const int width = KF_TerminalWidth();
    size_t devices = 6;
    for (const FlashChild* c : rows) devices = c->device.size() > devices ? c->device.size() : devices;
    if (devices > 40) devices = 40;
    std::string out;
    if (drawn_ > 0) out += "\x1b[" + std::to_string(drawn_) + "A";
    for (const std::string& m : messages_) out += "\r\x1b[K" + m + "\n";
    messages_.clear();
    int lines = 0;
    for (const FlashChild* c : rows) {
        const int room = width - static_cast<int>(devices) - 2;
        std::string line = Pad(c->device, devices) + "  " + StateOf(*c, room > 20 ? room : 20);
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
