// The parent of several runs: starts one child per device, reads their
// records, draws one line per device and ends with the summary table.
#include "fleet.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "console.h"
#include "console_text.h"
#include "summary.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTickMs = 100;

// One end of a pipe, closed with its owner.
class PipeEnd {
public:
    PipeEnd() = default;
    explicit PipeEnd(int fd) : fd_(fd) {}
    PipeEnd(PipeEnd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    PipeEnd& operator=(PipeEnd&& o) noexcept
    {
        if (this != &o) {
            Close();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    PipeEnd(const PipeEnd&) = delete;
    PipeEnd& operator=(const PipeEnd&) = delete;
    ~PipeEnd() { Close(); }
    int get() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    void Close()
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// What the parent knows of one child.
struct Child {
    std::string device;
    pid_t pid = -1;
    PipeEnd output;        // the read end of its stdout and stderr; closed once it ended
    std::string pending;   // a record not ended by a line end yet
    bool barOpen = false;
    ConsoleBar bar;
    Clock::time_point barAt{};   // when `bar.seconds` was true
    int plainTenth = 0;
    std::string activity;   // the last log line
    std::string error;      // the first error it reported
    bool summarised = false;
    FlashSummary summary;
    int status = -1;   // exit status, or 128 + signal
};

struct {
    std::vector<Child> children;
    bool terminal = false;
    bool quiet = false;
    int drawn = 0;                       // terminal: lines of the block on the screen
    std::vector<std::string> messages;   // terminal: lines to show above the block
} g_fleet;

void WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return;
    }
}

std::string Prefix(const Child& c) { return "[" + c.device + "] "; }

// A line for the user: above the block on a terminal, else straight out.
void Say(const Child& c, const std::string& text, bool error)
{
    if (g_fleet.terminal && !g_fleet.quiet)
        g_fleet.messages.push_back(Prefix(c) + text);
    else
        WriteAll(error ? STDERR_FILENO : STDOUT_FILENO, Prefix(c) + text + "\n");
}

std::vector<std::string> Fields(const std::string& text)
{
    std::vector<std::string> f;
    size_t at = 0;
    for (;;) {
        const size_t tab = text.find('\t', at);
        f.push_back(text.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) return f;
        at = tab + 1;
    }
}

long long Number(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

void Record(Child& c, const std::string& line)
{
    const char kind = line.empty() ? 0 : line[0];
    const bool record = line.size() == 1 || (line.size() > 1 && line[1] == '\t');
    const std::string rest = line.size() > 2 ? line.substr(2) : "";
    if (!record) {
        Say(c, line, true);   // not one of ours: a crash report, a sanitizer
        return;
    }
    switch (kind) {
    case CONSOLE_RECORD_LOG:
        c.activity = rest;
        if (!g_fleet.terminal && !g_fleet.quiet) Say(c, rest, false);
        break;
    case CONSOLE_RECORD_ERROR:
        if (c.error.empty()) c.error = rest;
        Say(c, "Error: " + rest, true);
        break;
    case CONSOLE_RECORD_NOTE:
        Say(c, rest, true);
        break;
    case CONSOLE_RECORD_PROGRESS: {
        const std::vector<std::string> f = Fields(rest);
        if (rest.empty() || f.size() < 5) {
            c.barOpen = false;
            break;
        }
        if (!c.barOpen || f[0] != c.bar.title) c.plainTenth = 0;
        c.barOpen = true;
        c.bar.title = f[0];
        c.bar.minimum = Number(f[1]);
        c.bar.maximum = Number(f[2]);
        c.bar.position = Number(f[3]);
        c.bar.seconds = static_cast<double>(Number(f[4])) / 1000.0;
        c.barAt = Clock::now();
        if (!g_fleet.terminal && !g_fleet.quiet && CONSOLE_CountsBytes(c.bar)) {
            const int tenth = CONSOLE_Percent(c.bar) / 10;
            if (tenth > c.plainTenth) {
                c.plainTenth = tenth;
                Say(c, CONSOLE_PlainLine(c.bar), false);
            }
        }
        break;
    }
    case CONSOLE_RECORD_JOB: {
        const std::vector<std::string> f = Fields(rest);
        if (f.size() >= 3 && !g_fleet.terminal && !g_fleet.quiet)
            Say(c, CONSOLE_JobLine(f[0], Number(f[1]), static_cast<double>(Number(f[2])) / 1000.0), false);
        break;
    }
    case CONSOLE_RECORD_SUMMARY:
        c.summarised = FLASH_ParseSummary(rest, &c.summary);
        break;
    default:
        Say(c, line, true);
        break;
    }
}

void ReadFrom(Child& c)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(c.output.get(), buffer, sizeof buffer);
        if (n > 0) {
            c.pending.append(buffer, static_cast<size_t>(n));
            size_t end;
            while ((end = c.pending.find('\n')) != std::string::npos) {
                const std::string line = c.pending.substr(0, end);
                c.pending.erase(0, end + 1);
                Record(c, line);
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        // The child has closed its output: it is ending.
        if (!c.pending.empty()) Record(c, c.pending);
        c.pending.clear();
        c.output.Close();
        return;
    }
}

int TerminalWidth()
{
    winsize w{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &w) == 0 && w.ws_col > 1) return w.ws_col - 1;
    return 79;
}

size_t DeviceWidth()
{
    size_t w = 6;
    for (const Child& c : g_fleet.children) w = c.device.size() > w ? c.device.size() : w;
    return w > 40 ? 40 : w;
}

std::string Pad(const std::string& text, size_t width)
{
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string StateOf(const Child& c, int width)
{
    if (!c.output.open() && c.summarised) {
        std::string s =
            c.summary.result + ", CRC " + c.summary.crc + ", " + CONSOLE_Duration(c.summary.seconds);
        if (!c.summary.reason.empty()) s += " - " + c.summary.reason;
        return s;
    }
    if (!c.output.open()) return "ended";
    if (c.barOpen) {
        ConsoleBar b = c.bar;
        b.seconds += std::chrono::duration<double>(Clock::now() - c.barAt).count();
        return CONSOLE_BarLine(b, width);
    }
    return c.activity.empty() ? "starting" : c.activity;
}

// Terminal: the messages that came, then one line per device, in place.
void Draw()
{
    const int width = TerminalWidth();
    const size_t devices = DeviceWidth();
    std::string out;
    if (g_fleet.drawn > 0) out += "\x1b[" + std::to_string(g_fleet.drawn) + "A";
    for (const std::string& m : g_fleet.messages) out += "\r\x1b[K" + m + "\n";
    g_fleet.messages.clear();
    for (const Child& c : g_fleet.children) {
        const int room = width - static_cast<int>(devices) - 2;
        std::string line = Pad(c.device, devices) + "  " + StateOf(c, room > 20 ? room : 20);
        if (line.size() > static_cast<size_t>(width)) line.resize(static_cast<size_t>(width));
        out += "\r\x1b[K" + line + "\n";
    }
    g_fleet.drawn = static_cast<int>(g_fleet.children.size());
    WriteAll(STDOUT_FILENO, out);
}

int TakeSignal()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    const timespec none{0, 0};
    const int sig = ::sigtimedwait(&set, nullptr, &none);
    return sig > 0 ? sig : 0;
}

std::string ProgramFile()
{
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    path[n] = '\0';
    return path;
}

bool Spawn(Child& c, const std::string& program, const FlashArguments& a)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    PipeEnd reader(ends[0]), writer(ends[1]);
    std::vector<std::string> words = FLASH_ChildArguments(a, c.device);
    words.insert(words.begin(), "kflash");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writer.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, writer.get(), STDERR_FILENO);
    const int rc = posix_spawn(&c.pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        c.pid = -1;
        return false;
    }
    // The child has its copy; the parent sees the end of the output once it ends.
    writer.Close();
    ::fcntl(reader.get(), F_SETFL, ::fcntl(reader.get(), F_GETFL) | O_NONBLOCK);
    c.output = std::move(reader);
    return true;
}

// device, result, CRC, bytes, time and why, in columns as wide as their texts.
std::string Table()
{
    std::vector<std::vector<std::string>> rows{{"device", "result", "CRC", "bytes", "time", "message"}};
    int good = 0;
    for (const Child& c : g_fleet.children) {
        FlashSummary s = c.summary;
        if (!c.summarised) {
            s.result = "FAILED";
            s.crc = "-";
            char why[64];
            if (c.status >= 128)
                std::snprintf(why, sizeof why, "ended by signal %d", c.status - 128);
            else
                std::snprintf(why, sizeof why, "ended without a result, status %d", c.status);
            s.reason = c.error.empty() ? why : c.error;
        }
        const bool ok = c.status == 0 && c.summarised;
        if (ok) ++good;
        char time[32];
        std::snprintf(time, sizeof time, "%.2f s", s.seconds);
        rows.push_back({c.device,
                        ok                   ? s.result
                        : s.result == "done" ? "FAILED"
                                             : s.result,
                        s.crc, std::to_string(s.bytes), time, s.reason});
    }
    std::vector<size_t> widths(rows[0].size(), 0);
    for (const auto& r : rows)
        for (size_t i = 0; i < r.size(); ++i) widths[i] = r[i].size() > widths[i] ? r[i].size() : widths[i];
    std::string t;
    for (const auto& r : rows) {
        std::string line;
        for (size_t i = 0; i < r.size(); ++i) {
            // Numbers to the right, texts to the left.
            const bool right = i == 3 || i == 4;
            const std::string gap(widths[i] - r[i].size(), ' ');
            line += (i ? "  " : "") + (right ? gap + r[i] : r[i] + gap);
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        t += line + "\n";
    }
    t += "kflash: " + std::to_string(good) + " of " + std::to_string(g_fleet.children.size()) +
         " devices done\n";
    return t;
}

// The same device twice would make the second run fail to open it.
bool Distinct(const std::vector<std::string>& devices)
{
    std::vector<std::string> real;
    for (const std::string& d : devices) {
        char path[PATH_MAX];
        const std::string r = ::realpath(d.c_str(), path) ? path : d;
        for (const std::string& seen : real) {
            if (seen == r) {
                WriteAll(STDERR_FILENO, "Error: device given twice: " + d + "\n");
                return false;
            }
        }
        real.push_back(r);
    }
    return true;
}

}   // namespace

int FLEET_Run(const FlashArguments& a)
{
    if (!Distinct(a.devices)) return 1;
    const std::string program = ProgramFile();
    g_fleet.terminal = ::isatty(STDOUT_FILENO) == 1;
    g_fleet.quiet = a.quiet;
    for (const std::string& d : a.devices) {
        Child c;
        c.device = d;
        g_fleet.children.push_back(std::move(c));
    }
    for (Child& c : g_fleet.children) {
        if (program.empty() || !Spawn(c, program, a)) {
            c.error = "could not start kflash for this device";
            c.status = 127;
        }
    }
    Clock::time_point drawnAt{};
    for (;;) {
        std::vector<pollfd> polls;
        std::vector<Child*> owners;
        for (Child& c : g_fleet.children) {
            if (!c.output.open()) continue;
            polls.push_back({c.output.get(), POLLIN, 0});
            owners.push_back(&c);
        }
        if (polls.empty()) break;
        const int r = ::poll(polls.data(), polls.size(), kTickMs);
        if (r > 0) {
            for (size_t i = 0; i < polls.size(); ++i)
                if (polls[i].revents) ReadFrom(*owners[i]);
        }
        if (const int sig = TakeSignal()) {
            // Children in the terminal's process group have it already; one
            // started elsewhere or a signal sent to this process alone needs it passed on.
            for (Child& c : g_fleet.children)
                if (c.pid > 0 && c.output.open()) ::kill(c.pid, sig);
        }
        // Records come every few milliseconds from each child; the screen is
        // redrawn at most at every tick.
        if (g_fleet.terminal && !g_fleet.quiet &&
            Clock::now() - drawnAt >= std::chrono::milliseconds(kTickMs)) {
            Draw();
            drawnAt = Clock::now();
        }
    }
    for (Child& c : g_fleet.children) {
        if (c.pid <= 0) continue;
        int status = 0;
        while (::waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
        }
        c.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
    }
    if (g_fleet.terminal && !g_fleet.quiet) Draw();
    for (const std::string& m : g_fleet.messages) WriteAll(STDOUT_FILENO, m + "\n");
    WriteAll(STDOUT_FILENO, Table());
    for (const Child& c : g_fleet.children)
        if (c.status != 0) return 1;
    return 0;
}
