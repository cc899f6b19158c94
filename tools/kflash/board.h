#pragma once
// The terminal of several runs: on a terminal a board of one line per run
// (its bar, its last log line or its result) with a footer, redrawn in place,
// and the lines said since above it; otherwise the lines as they come.
#include <string>
#include <vector>

struct FlashChild;

class FlashBoard {
public:
    explicit FlashBoard(bool quiet);

    // A board is drawn: stdout is a terminal and the run is not quiet.
    bool Shown() const { return terminal_ && !quiet_; }
    // The runs' log and progress go out as lines: no board, not quiet.
    bool Plain() const { return !terminal_ && !quiet_; }

    // A line for the user: above the board on a terminal, else straight out.
    void Say(const std::string& text, bool error);
    // The same with the device's name in front.
    void Say(const FlashChild& c, const std::string& text, bool error);
    // Terminal: the lines said since the last call, then one line per child
    // of `rows` (its state or its result) and the footer, in place.
    void Draw(const std::vector<const FlashChild*>& rows, const std::string& footer);
    // Ends the board: what is still to say goes out.
    void Flush();

private:
    std::string StateOf(const FlashChild& c, int width) const;

    bool terminal_ = false;
    bool quiet_ = false;
    int drawn_ = 0;   // terminal: lines of the board on the screen
    std::vector<std::string> messages_;
};
