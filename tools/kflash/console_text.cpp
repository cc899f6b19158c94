/*
 * Turns a job's progress numbers (minimum, maximum, position, seconds) into text: the redrawn
 * terminal bar, the plain line, the finished job's line, rates and durations, text fit for one
 * message field, and the sentence telling how a failed job ended. Every byte count is taken from
 * minimum, and rates count from the job's start.
 */
#include "console_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The most cells the bar takes; kMinBarCells is the fewest, even when the line must be cut.
constexpr int kBarCells = 30;
constexpr int kMinBarCells = 10;

// Bytes done since the job started, and how fast; the rate counts from the
// job's start, so a stall shows as a falling rate.
double Done(const ConsoleBar& bar) { return static_cast<double>(bar.position - bar.minimum); }

// Under 0.05 s the rate is 0: too early to tell, and no time left is shown.
double BytesPerSecond(const ConsoleBar& bar) { return bar.seconds > 0.05 ? Done(bar) / bar.seconds : 0; }

std::string TimeLeft(const ConsoleBar& bar)
{
    const double rate = BytesPerSecond(bar);
    if (rate <= 0) return "";
    // Example: maximum 1000, position 400, 100 B/s gives "6 s left".
    return CONSOLE_Duration(static_cast<double>(bar.maximum - bar.position) / rate) + " left";
}

}   // namespace

// A range of 2 or less counts no bytes; a job that sets no range stays at 0 to 0 and shows only
// its elapsed time.
bool CONSOLE_CountsBytes(const ConsoleBar& bar) { return bar.maximum - bar.minimum > 2; }

int CONSOLE_Percent(const ConsoleBar& bar)
{
    if (bar.maximum <= bar.minimum) return 0;
    int64_t p = bar.position;
    if (p < bar.minimum) p = bar.minimum;
    if (p > bar.maximum) p = bar.maximum;
    // Position is clamped into the range first. Example: minimum 100, maximum 300, position 150
    // gives 50 * 100 / 200 = 25.
    return static_cast<int>((p - bar.minimum) * 100 / (bar.maximum - bar.minimum));
}

std::string CONSOLE_Rate(double bytesPerSecond)
{
    // Zero, negative, NaN and infinity all give "-".
    if (!(bytesPerSecond > 0) || std::isinf(bytesPerSecond)) return "-";
    char text[32];
    // Example: 2048 gives "2.0 KiB/s", 150000 gives "146 KiB/s".
    if (bytesPerSecond < 1024)
        std::snprintf(text, sizeof text, "%.0f B/s", bytesPerSecond);
    else if (bytesPerSecond < 100 * 1024)
        std::snprintf(text, sizeof text, "%.1f KiB/s", bytesPerSecond / 1024);
    else
        std::snprintf(text, sizeof text, "%.0f KiB/s", bytesPerSecond / 1024);
    return text;
}

std::string CONSOLE_Duration(double seconds)
{
    if (!(seconds >= 0)) seconds = 0;
    // Rounded first, so 59.6 s shows as "1:00"; 3725 s shows as "1:02:05".
    const long s = std::lround(seconds);
    char text[32];
    if (s < 60)
        std::snprintf(text, sizeof text, "%ld s", s);
    else if (s < 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    return text;
}

std::string CONSOLE_BarLine(const ConsoleBar& bar, int width)
{
    std::string line = bar.title;
    if (!CONSOLE_CountsBytes(bar)) {
        line += " ... " + CONSOLE_Duration(bar.seconds);
    } else {
        const int percent = CONSOLE_Percent(bar);
        char numbers[96];
        std::snprintf(numbers, sizeof numbers, " %3d%%  %lld/%lld B", percent,
                      static_cast<long long>(bar.position - bar.minimum),
                      static_cast<long long>(bar.maximum - bar.minimum));
        // On a narrow line the time left goes first, then the rate. What
        // fits, and the bar's cells, follow from the room the numbers may
        // take at most, not from what they take now: the bar keeps its
        // width while the rate and the time left change.
        const std::string rate = "  " + CONSOLE_Rate(BytesPerSecond(bar));
        const std::string left = TimeLeft(bar);
        const int total =
            std::snprintf(nullptr, 0, "%lld", static_cast<long long>(bar.maximum - bar.minimum));
        // Example: a total of 1048576 has 7 digits, so 7 + 14 + 1 + 2 = 24.
        const int numbersRoom = 7 + 2 * total + 1 + 2;   // " 100%  " N/N " B"
        constexpr int kRateRoom = 13;                    // "  999.9 KiB/s"
        constexpr int kLeftRoom = 12;                    // "  59:59 left"
        const std::string tails[] = {numbers + rate + (left.empty() ? "" : "  " + left), numbers + rate,
                                     numbers};
        const int rooms[] = {numbersRoom + kRateRoom + kLeftRoom, numbersRoom + kRateRoom, numbersRoom};
        std::string tail = tails[2];
        int room = rooms[2];
        for (int i = 0; i < 3; ++i) {
            // The widest tail that leaves at least kMinBarCells tried first; 3 is " [" and "]". A
            // width of 0 or below (unknown) takes the widest.
            if (width <= 0 || static_cast<int>(line.size()) + rooms[i] + 3 + kMinBarCells <= width) {
                tail = tails[i];
                room = rooms[i];
                break;
            }
        }
        // The bar takes the room the numbers leave, within limits.
        int cells = width - static_cast<int>(line.size()) - room - 3;
        if (width <= 0 || cells > kBarCells) cells = kBarCells;
        if (cells < kMinBarCells) cells = kMinBarCells;
        // Example: 25% of 16 cells fills 4.
        const int filled = percent * cells / 100;
        line += " [" + std::string(static_cast<size_t>(filled), '#') +
                std::string(static_cast<size_t>(cells - filled), '.') + "]" + tail;
    }
    // The least cells and a long title can pass the width; the line is cut to it.
    if (width > 0 && line.size() > static_cast<size_t>(width)) line.resize(static_cast<size_t>(width));
    return line;
}

std::string CONSOLE_PlainLine(const ConsoleBar& bar)
{
    char numbers[96];
    // Example: "Write: 50% 512/1024 bytes, 256 B/s, 2 s left".
    std::snprintf(numbers, sizeof numbers, ": %d%% %lld/%lld bytes, ", CONSOLE_Percent(bar),
                  static_cast<long long>(bar.position - bar.minimum),
                  static_cast<long long>(bar.maximum - bar.minimum));
    std::string line = bar.title + numbers + CONSOLE_Rate(BytesPerSecond(bar));
    const std::string left = TimeLeft(bar);
    if (!left.empty()) line += ", " + left;
    return line;
}

std::string CONSOLE_JobLine(const std::string& title, int64_t bytes, double seconds)
{
    char text[160];
    std::snprintf(text, sizeof text, "%s: %lld bytes in %.2f s (%s)", title.c_str(),
                  static_cast<long long>(bytes), seconds,
                  CONSOLE_Rate(seconds > 0 ? static_cast<double>(bytes) / seconds : 0).c_str());
    return text;
}

std::string CONSOLE_Field(const std::string& text)
{
    std::string f;
    for (char c : text) {
        if (c == '\r') continue;
        // Tabs and line ends become spaces and carriage returns go, so the text stays one field of
        // one message line.
        f += (c == '\t' || c == '\n') ? ' ' : c;
    }
    while (!f.empty() && f.back() == ' ') f.pop_back();
    return f;
}

std::string CONSOLE_JobEndText(const ConsoleJob& job)
{
    char text[160];
    // Result 0 has no text and 3 a fixed one; 1 is worded from what the target said, and any other
    // from how many requests were sent.
    switch (job.result) {
    case 0:
        return "";
    case 1:
        if (job.said == CONSOLE_SAID_REFUSED) {
            std::snprintf(text, sizeof text, " failed at address %X: the target refused it with code %llX",
                          job.address, static_cast<unsigned long long>(job.value));
            return job.title + text;
        }
        if (job.said == CONSOLE_SAID_HOLDS) {
            std::snprintf(text, sizeof text, " failed: the target holds %llX at address %X",
                          static_cast<unsigned long long>(job.value), job.address);
            return job.title + text;
        }
        // A block that was never acknowledged: no answer came that fits it.
        if (job.requests > 0) return job.title + " failed: no acknowledge from the target";
        return job.title + " failed";
    case 3:
        return "Job has been cancelled";
    default:
        if (job.requests > 0) {
            std::snprintf(text, sizeof text,
                          "Error during job: no valid answer from the target (%lld request%s)",
                          static_cast<long long>(job.requests), job.requests == 1 ? "" : "s");
            return text;
        }
        return "Error during job";
    }
}
