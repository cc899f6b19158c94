// kflash's system services on Linux: signals taken with sigtimedwait,
// children started with posix_spawn, device events from inotify on the
// folders of the patterns, records appended with O_APPEND and fdatasync.
#include <fcntl.h>
#include <fnmatch.h>
#include <glob.h>
#include <grp.h>
#include <linux/serial.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "platform.h"

// Implements kflash's system services on Linux. Stop signals are blocked and later collected
// without waiting. The program's own executable is spawned as children whose stdout and stderr
// share one nonblocking pipe. Serial devices are found by glob and identified by their resolved
// path, and the folders of the patterns are watched with inotify. KF_WaitForEvents polls the
// children's pipes and the watch descriptor together; KF_TakeDeviceEvents then drains the watch
// and reports the removed paths that match a pattern. Report records are appended one write per
// line and flushed with fdatasync, and a short write is cut back off.
extern char** environ;

namespace {

// The two signals treated as stop requests; blocking and taking both build this same set, so the
// two cannot disagree.
sigset_t StopSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

std::string ProgramFile()
{
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    path[n] = '\0';
    return path;
}

std::string RealPath(const std::string& path)
{
    char real[PATH_MAX];
    // Symlinks are resolved, so "/dev/serial/by-id/x" and the "/dev/ttyUSB0" it points to give the
    // same text; a path that does not exist gives "".
    return ::realpath(path.c_str(), real) ? std::string(real) : std::string();
}

// "/dev/serial/by-id/*" -> folder "/dev/serial/by-id", name "*".
// The strings are assigned piece by piece: GCC 12 at -O3 warns falsely of
// overlapping copies where a short literal is assigned or joined.
void SplitPattern(const std::string& pattern, std::string* folder, std::string* name)
{
    const size_t slash = pattern.find_last_of('/');
    // A pattern without a slash is relative: "ttyS*" gives folder "." and name "ttyS*".
    if (slash == std::string::npos) {
        folder->assign(1, '.');
        *name = pattern;
    } else {
        // A slash at index 0 keeps the root: "/ttyS*" gives folder "/", not "". A trailing slash,
        // as in "/dev/", leaves the name empty.
        folder->assign(pattern, 0, slash == 0 ? 1 : slash);
        name->assign(pattern, slash + 1, std::string::npos);
    }
}

std::string Join(const std::string& folder, const std::string& name)
{
    // Inverse of SplitPattern: folder "." gives the bare name, the form glob returns for a
    // relative pattern, and folder "/" gives "/name" rather than "//name".
    if (folder == ".") return name;
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// glob's special characters; KF_CheckPattern rejects them in the folder part, because a watch can
// only be placed on a literal folder.
bool HasWildcard(const std::string& text) { return text.find_first_of("*?[") != std::string::npos; }

}   // namespace

// -- stop requests -------------------------------------------------------------

void KF_BlockStops()
{
    const sigset_t set = StopSet();
    // Blocked signals stay pending until KF_TakeStop collects them; threads created after this
    // call inherit the mask.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // With SIGPIPE ignored, a write to a closed pipe or terminal returns EPIPE and KF_Write stops,
    // instead of the process being killed.
    signal(SIGPIPE, SIG_IGN);
}

int KF_TakeStop()
{
    const sigset_t set = StopSet();
    const timespec none{0, 0};
    // With a zero timeout the call never waits: it returns -1 (EAGAIN) when nothing is pending,
    // which maps to 0. Each call takes at most one pending signal.
    const int sig = ::sigtimedwait(&set, nullptr, &none);
    return sig == SIGINT ? KF_STOP_INTERRUPT : sig == SIGTERM ? KF_STOP_TERMINATE : 0;
}

// Any value other than KF_STOP_TERMINATE, 0 included, is named SIGINT.
const char* KF_StopName(int stop) { return stop == KF_STOP_TERMINATE ? "SIGTERM" : "SIGINT"; }

// -- output ----------------------------------------------------------------------

bool KF_IsTerminal(int stream) { return ::isatty(stream == KF_STDERR ? STDERR_FILENO : STDOUT_FILENO) == 1; }

int KF_TerminalWidth()
{
    winsize w{};
    // One column is kept free: a width of 80 gives 79. The ioctl fails when stdout is not a
    // terminal, and then, as for widths 0 and 1, 79 is used.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &w) == 0 && w.ws_col > 1) return w.ws_col - 1;
    return 79;
}

void KF_Write(int stream, const std::string& text)
{
    const int fd = stream == KF_STDERR ? STDERR_FILENO : STDOUT_FILENO;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return;   // the reader is gone (SIGPIPE is ignored): the run goes on without output
    }
}

// -- child processes -------------------------------------------------------------

bool KF_SpawnSelf(const std::vector<std::string>& args, bool ownGroup, KfProcess* out)
{
    // The running executable is respawned from /proc/self/exe, so neither argv[0] nor PATH affects
    // which program starts.
    const std::string program = ProgramFile();
    if (program.empty()) return false;
    int ends[2];
    // With O_CLOEXEC both ends close at exec in the child, except for the dup2 copies on 1 and 2.
    // The child therefore keeps no read end, and later children inherit no end of this pipe.
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    // The child's argv[0] is always "kflash", followed by args.
    std::vector<std::string> words{"kflash"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // execve takes non-const char pointers; words outlives the posix_spawn call that reads them.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdout and stderr go to one pipe, so the parent reads them interleaved in the order they
    // were written.
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (ownGroup) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Process group 0 makes the child's pid its group id. The child then leaves the terminal's
        // foreground group, so a Ctrl-C reaches only the parent, which passes it on with
        // KF_SendStop.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno; the attributes and actions are
    // destroyed on both paths.
    const int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The child has its copy; the parent sees the end of the output once it ends.
    ::close(ends[1]);
    if (rc != 0) {
        ::close(ends[0]);
        return false;
    }
    ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    out->id = pid;
    out->output = ends[0];
    return true;
}

// Returns the bytes read (>0); -1 when the pipe is open but empty; 0 at end of output, on an
// error, or once the output is closed.
long KF_ReadOutput(KfProcess& p, char* buffer, size_t size)
{
    if (p.output < 0) return 0;
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(p.output), buffer, size);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return -1;
        return 0;
    }
}

void KF_CloseOutput(KfProcess& p)
{
    if (p.output >= 0) ::close(static_cast<int>(p.output));
    p.output = -1;
}

int KF_WaitExit(KfProcess& p)
{
    // 127 when there is no child to wait for or waitpid fails. This call blocks until the child
    // has ended.
    if (p.id <= 0) return 127;
    int status = 0;
    while (::waitpid(static_cast<pid_t>(p.id), &status, 0) < 0) {
        if (errno != EINTR) return 127;
    }
    // Clearing the id makes a second wait return 127 and makes KF_SendStop and KF_KillProcess do
    // nothing.
    p.id = -1;
    // Exit 3 gives 3; death by signal 9 gives 137, which KF_EndText renders as "ended by signal
    // 9".
    return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
}

void KF_SendStop(const KfProcess& p, int stop)
{
    if (p.id > 0) ::kill(static_cast<pid_t>(p.id), stop == KF_STOP_TERMINATE ? SIGTERM : SIGINT);
}

void KF_KillProcess(const KfProcess& p)
{
    if (p.id > 0) ::kill(static_cast<pid_t>(p.id), SIGKILL);
}

std::string KF_EndText(int status)
{
    if (status >= 128) return "ended by signal " + std::to_string(status - 128);
    return "ended without a result, status " + std::to_string(status);
}

// -- serial devices ---------------------------------------------------------------

std::string KF_CheckPattern(const std::string& pattern)
{
    if (pattern.empty()) return "an empty pattern";
    std::string folder, name;
    SplitPattern(pattern, &folder, &name);
    if (name.empty()) return "the pattern names a folder, not the devices in it (add /*)";
    if (HasWildcard(folder)) return "wildcards only in the last part of a pattern";
    return "";
}

const std::vector<std::string>& KF_DefaultPorts()
{
    // Built once, on the first call, and shared by all later calls.
    static const std::vector<std::string> ports{"/dev/serial/by-id/*", "/dev/ttyUSB*", "/dev/ttyACM*"};
    return ports;
}

// Paths come in pattern order, and a path matched by two patterns is listed once. Duplicates are
// judged by path, not by key, so a by-id link and its "/dev/ttyUSB0" are both listed with the same
// key. A path that realpath cannot resolve, such as one unplugged since the glob, is dropped.
std::vector<KfDevice> KF_ListDevices(const std::vector<std::string>& patterns)
{
    std::vector<KfDevice> found;
    std::set<std::string> seen;
    for (const std::string& pattern : patterns) {
        glob_t g{};
        // A nonzero result, GLOB_NOMATCH included, adds nothing; globfree runs either way.
        if (::glob(pattern.c_str(), 0, nullptr, &g) == 0) {
            for (size_t i = 0; i < g.gl_pathc; ++i) {
                const std::string path = g.gl_pathv[i];
                if (!seen.insert(path).second) continue;
                const std::string key = RealPath(path);
                if (!key.empty()) found.push_back({path, key});
            }
        }
        ::globfree(&g);
    }
    return found;
}

// The resolved path serves both as the identity of a device and as its full path.
std::string KF_DeviceKey(const std::string& path) { return RealPath(path); }

std::string KF_FullPath(const std::string& path) { return RealPath(path); }

// The port takes the path as it is (and drops a "\\.\" in front).
std::string KF_PortName(const std::string& device) { return device; }

namespace {

// udev's links to serial devices, named after the adapter (by-id) or the
// socket it sits in (by-path).
constexpr const char* kStableFolder = "/dev/serial/";

}   // namespace

// A prefix test: "/dev/serial/by-path/x" is stable, and "/dev/ttyUSB0" is not.
bool KF_IsStableLink(const std::string& path) { return path.rfind(kStableFolder, 0) == 0; }

std::string KF_StableName(const std::string& key)
{
    if (key.empty()) return "";
    // Only by-id links are searched; the first whose resolved key equals key is returned.
    const std::vector<KfDevice> links = KF_ListDevices({std::string(kStableFolder) + "by-id/*"});
    for (const KfDevice& d : links)
        if (d.key == key) return d.path;
    return "";
}

struct KfDeviceWatch {
    // The inotify descriptor, opened nonblocking; -1 only before the descriptor is opened.
    int fd = -1;
    struct Pattern {
        std::string folder, name;
    };
    // Each pattern split into folder and name, matched against removal events.
    std::vector<Pattern> patterns;
    std::set<std::string> folders;        // the folders of the patterns
    std::map<int, std::string> watched;   // watch -> the folder it watches (a pattern's or an ancestor)
};

namespace {

// CREATE/MOVED_TO and DELETE/MOVED_FROM report entries arriving and leaving, and
// DELETE_SELF/MOVE_SELF report the watched folder itself going. IN_ONLYDIR makes the watch fail on
// anything but a folder.
constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

bool IsFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void Watch(KfDeviceWatch* w, const std::string& folder)
{
    // A folder watched again returns its existing descriptor, and IN_MASK_ADD merges the masks, so
    // rearming overwrites the map entry with the same folder. A failed watch is dropped until the
    // next rearm.
    const int wd = ::inotify_add_watch(w->fd, folder.c_str(), kFolderEvents | IN_MASK_ADD);
    if (wd >= 0) w->watched[wd] = folder;
}

// Every pattern's folder watched; one that does not exist yet through the
// nearest folder above it that does, so that its creation is seen.
void Arm(KfDeviceWatch* w)
{
    for (const std::string& folder : w->folders) {
        std::string at = folder;
        // Climbs toward an existing folder: for a missing "/dev/serial/by-id", "/dev/serial" and
        // then "/dev" are tried. A relative "a/b" with neither part present ends at ".".
        while (!IsFolder(at)) {
            const size_t slash = at.find_last_of('/');
            if (slash == std::string::npos) {
                at.assign(1, '.');
                break;
            }
            // "/x" shortens to "/", never to "".
            at.resize(slash == 0 ? 1 : slash);
        }
        Watch(w, at);
    }
}

}   // namespace

// Returns nullptr with the error text when inotify cannot start. Patterns that share a folder
// share one entry in folders; the caller frees the watch with KF_CloseWatch.
KfDeviceWatch* KF_WatchDevices(const std::vector<std::string>& patterns, std::string* error)
{
    auto* w = new KfDeviceWatch;
    w->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (w->fd < 0) {
        *error = std::string("inotify: ") + std::strerror(errno);
        delete w;
        return nullptr;
    }
    for (const std::string& p : patterns) {
        KfDeviceWatch::Pattern q;
        SplitPattern(p, &q.folder, &q.name);
        w->patterns.push_back(q);
        w->folders.insert(q.folder);
    }
    Arm(w);
    return w;
}

void KF_CloseWatch(KfDeviceWatch* watch)
{
    if (!watch) return;
    if (watch->fd >= 0) ::close(watch->fd);
    delete watch;
}

bool KF_TakeDeviceEvents(KfDeviceWatch* w, std::vector<std::string>* gone)
{
    if (!w) return false;
    bool changed = false, rearm = false;
    // Aligned for the cast to inotify_event. Each read returns whole events only.
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(w->fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // The queue is empty when the nonblocking read fails with EAGAIN, and that ends the loop.
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            // Each event is a header followed by len bytes of padded, NUL-terminated name.
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            changed = true;
            if (e->mask & IN_Q_OVERFLOW) rearm = true;
            const auto folder = w->watched.find(e->wd);
            // The kernel dropped this watch, for example because its folder was deleted; the stale
            // entry goes, and rearming then watches the nearest folder that still exists.
            if (e->mask & IN_IGNORED) {
                if (folder != w->watched.end()) w->watched.erase(folder);
                rearm = true;
                continue;
            }
            // A creation may be a pattern's missing folder appearing; rearming moves the watch
            // down to it.
            if (e->mask & (IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF)) rearm = true;
            // Events without a name concern the folder itself; events from descriptors no longer
            // mapped are skipped.
            if (folder == w->watched.end() || e->len == 0) continue;
            // Only removals yield paths; arrivals just make the function return true.
            if (!(e->mask & (IN_DELETE | IN_MOVED_FROM))) continue;
            for (const KfDeviceWatch::Pattern& p : w->patterns) {
                // The exact folder text must match, so an event seen through an ancestor's watch
                // never matches. FNM_PERIOD keeps wildcards from matching a leading dot, as glob
                // does. Removing ttyUSB0 from /dev under "/dev/ttyUSB*" gives "/dev/ttyUSB0",
                // reported once even when several patterns match.
                if (p.folder == folder->second && ::fnmatch(p.name.c_str(), e->name, FNM_PERIOD) == 0) {
                    gone->push_back(Join(p.folder, e->name));
                    break;
                }
            }
        }
    }
    // A folder that came or went: watch the pattern's folders anew.
    if (rearm) Arm(w);
    // True for any event, including those that yielded no path.
    return changed;
}

void KF_WaitForEvents(const std::vector<KfProcess*>& processes, KfDeviceWatch* watch, int timeoutMs,
                      std::vector<char>* ready)
{
    std::vector<pollfd> polls;
    // Processes come first, so polls[i] belongs to processes[i]. poll ignores a closed output
    // (-1), and it never counts as ready. The watch's readiness is not put in ready.
    for (KfProcess* p : processes) polls.push_back({static_cast<int>(p->output), POLLIN, 0});
    if (watch) polls.push_back({watch->fd, POLLIN, 0});
    // Stop requests stay blocked and do not end the wait; the caller takes
    // them after it, at most a tick later.
    const int r = ::poll(polls.data(), polls.size(), timeoutMs);
    // All zeros after a timeout or a poll error.
    ready->assign(processes.size(), 0);
    if (r <= 0) return;
    // revents includes POLLHUP, so a child whose output has ended counts as ready, and its read
    // then returns 0.
    for (size_t i = 0; i < processes.size(); ++i) (*ready)[i] = polls[i].revents != 0;
}

std::string KF_NotADevice(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
    // "" means usable; stat follows links, so a by-id link to a character device passes.
    if (S_ISCHR(st.st_mode)) return "";
    if (S_ISREG(st.st_mode)) return "a regular file";
    if (S_ISDIR(st.st_mode)) return "a folder";
    return "not a character device";
}

std::string KF_AskLowLatency(const std::string& path, bool* granted)
{
    *granted = false;
    // The port's own descriptor: a second open of the device would move its
    // modem lines, which some instruments take for a reset.
    struct stat device {};
    if (::stat(path.c_str(), &device) != 0 || !S_ISCHR(device.st_mode)) return "not asked: no device";
    int fd = -1;
    // Searches this process's descriptors 0 to 1023 for the first one open on the same device
    // number.
    for (int candidate = 0; candidate < 1024 && fd < 0; ++candidate) {
        struct stat st {};
        if (::fstat(candidate, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device.st_rdev)
            fd = candidate;
    }
    if (fd < 0) return "not asked: the port is not open";
    serial_struct serial{};
    if (::ioctl(fd, TIOCGSERIAL, &serial) != 0)
        return std::string("not offered by this driver (") + std::strerror(errno) + ")";
    // An already set flag is left alone and still counts as granted; a newly set flag is read back
    // to confirm the driver kept it.
    if ((serial.flags & ASYNC_LOW_LATENCY) == 0) {
        serial.flags |= ASYNC_LOW_LATENCY;
        if (::ioctl(fd, TIOCSSERIAL, &serial) != 0)
            return std::string("refused by the driver (") + std::strerror(errno) + ")";
        if (::ioctl(fd, TIOCGSERIAL, &serial) != 0 || (serial.flags & ASYNC_LOW_LATENCY) == 0)
            return "asked, but the driver did not take it";
    }
    *granted = true;
    return "granted";
}

std::string KF_FileProblem(const std::string& path)
{
    // Cleared so that the text at 449 reflects fopen's own failure.
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f) {
        char c;
        // An empty file reads 0 bytes without an error and passes. A folder opens but fails at the
        // read (EISDIR).
        const bool bad = std::fread(&c, 1, 1, f) == 0 && std::ferror(f);
        // Saved before fclose, which may change errno.
        const int error = errno;
        std::fclose(f);
        if (!bad) return "";
        errno = error;
    }
    return std::strerror(errno);
}

std::string KF_GroupHint(const std::string& group)
{
    return "the device belongs to the group " + group + ": add your user to it (sudo usermod -aG " + group +
           " $USER) and log in again";
}

namespace {

bool InGroup(gid_t gid)
{
    if (::getegid() == gid) return true;
    // getgroups with 0 returns the count; the second call fills the list, and a -1 there skips the
    // loop.
    const int n = ::getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    const int m = ::getgroups(n, groups.data());
    for (int i = 0; i < m; ++i)
        if (groups[static_cast<size_t>(i)] == gid) return true;
    return false;
}

}   // namespace

std::string KF_DeviceProblem(const std::string& path)
{
    // O_NONBLOCK avoids waiting for a modem line, and O_NOCTTY keeps the port from becoming the
    // controlling terminal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        std::string reason = std::strerror(error);
        struct stat st {};
        // The group hint is given only for a permission error when the user is outside the file's
        // group and that group has exactly read and write: mode 0660 gives the hint, and mode 0600
        // does not.
        if ((error == EACCES || error == EPERM) && ::stat(path.c_str(), &st) == 0 && !InGroup(st.st_gid) &&
            (st.st_mode & S_IRWXG) == (S_IRGRP | S_IWGRP)) {
            char buffer[1024];
            group g{};
            group* found = nullptr;
            // When the group entry does not fit in 1024 bytes or cannot be found, the bare error
            // text is returned.
            if (::getgrgid_r(st.st_gid, &g, buffer, sizeof buffer, &found) == 0 && found) {
                reason += '\n';
                reason += KF_GroupHint(found->gr_name);
            }
        }
        return reason;
    }
    std::string reason;
    if (!::isatty(fd))
        reason = "not a serial device";
    else if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        reason = "in use by another program";
    ::close(fd);
    return reason;
}

// -- records -------------------------------------------------------------------------

struct KfRecordFile {
    int fd = -1;
};

KfRecordFile* KF_OpenRecordFile(const std::string& path, std::string* error)
{
    // O_APPEND places every write at the current end, even with other writers; the mode is reduced
    // by the umask.
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error = std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    // Anything but a regular file is refused, so that the size-based pread and ftruncate below
    // mean something.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = "not a regular file";
        ::close(fd);
        return nullptr;
    }
    auto* f = new KfRecordFile;
    f->fd = fd;
    return f;
}

std::string KF_AppendRecord(KfRecordFile* file, const std::string& line)
{
    if (!file) return "no record file";
    // A file whose last line was cut (by hand, by another program) gets its
    // line end first: the new record stays a line of its own.
    std::string whole = line;
    struct stat st {};
    // Defaults to a line end, so a failed fstat or pread adds no separator; an empty file gets
    // none either.
    char last = '\n';
    if (::fstat(file->fd, &st) == 0 && st.st_size > 0 && ::pread(file->fd, &last, 1, st.st_size - 1) == 1 &&
        last != '\n')
        whole.insert(0, 1, '\n');
    // One write on an O_APPEND descriptor: the line lands whole at the end,
    // whatever else appends to the file. A full disk makes it short: what
    // came of it is taken back, so that no line of the report is partial.
    ssize_t n;
    do n = ::write(file->fd, whole.data(), whole.size());
    while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(whole.size())) {
        // Success is reported only after the data has reached the disk.
        if (::fdatasync(file->fd) != 0) return std::strerror(errno);
        return "";
    }
    const std::string why = n < 0 ? std::string(std::strerror(errno))
                                  : "only " + std::to_string(n) + " of " + std::to_string(whole.size()) +
                                        " bytes written (" + std::strerror(ENOSPC) + "?)";
    // The size after the write includes the n bytes: at 1000 bytes, a write of 40 of 100 gives
    // 1040, which is truncated back to 1000.
    if (n > 0 && ::fstat(file->fd, &st) == 0 && st.st_size >= n) {
        if (::ftruncate(file->fd, st.st_size - n) != 0)
            return why + "; the cut line could not be taken back: " + std::strerror(errno);
    }
    return why;
}

void KF_CloseRecordFile(KfRecordFile* file)
{
    if (!file) return;
    if (file->fd >= 0) ::close(file->fd);
    delete file;
}

// -- time --------------------------------------------------------------------------

std::string KF_IsoTime(std::chrono::system_clock::time_point when)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    // The milliseconds of the second, also for a moment before 1970.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    // 1234 ms gives 234; -1500 ms gives -500 and then 500, where % alone would give a negative
    // value.
    const long milli = static_cast<long>((ms % 1000 + 1000) % 1000);
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[48], zone[16];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    std::strftime(zone, sizeof zone, "%z", &local);
    // +0200 -> +02:00, as ISO 8601's extended format has it.
    std::string z = zone;
    // Any other length, such as an empty zone, is used as it is.
    if (z.size() == 5) z.insert(3, 1, ':');
    char text[96];
    // The result has the form YYYY-MM-DDTHH:MM:SS.mmm+HH:MM.
    std::snprintf(text, sizeof text, "%s.%03ld%s", stamp, milli, z.c_str());
    return text;
}

std::string KF_HostName()
{
    char name[256] = {};
    // The array starts zeroed and one byte is kept back, so a name cut at 255 bytes still ends in
    // a terminator.
    if (::gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

// -- text ----------------------------------------------------------------------------

// Paths are bytes here; the report's JSON writer replaces what is no UTF-8.
std::string KF_Utf8(const std::string& text) { return text; }
