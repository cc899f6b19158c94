// The command-line module. Options that set something take effect while the
// arguments are walked; options that name a job are queued and handed to the
// executor one per tick of the shell's command timer once the target answers.
#include "shell/cmdline.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "link/com.h"
#include "link/view_log.h"
#include "shell/com_settings.h"
#include "shell/data_values.h"
#include "support/report.h"
#include "support/resource_ids.h"
#include "support/run_ledger.h"
#include "support/settings.h"
#include "support/util_sys.h"
#include "support/texts.h"

namespace {

// The error file, opened by its first entry and closed at program exit (by
// the module state's destructor) or by a new start.
class ErrorFile {
public:
    ErrorFile() = default;
    ErrorFile(const ErrorFile&) = delete;
    ErrorFile& operator=(const ErrorFile&) = delete;
    ~ErrorFile() { Close(); }

    // Creates the file on the first call, replacing an old one; others may read it.
    bool Open(const std::string& name)
    {
        if (file_ == UTIL_INVALID_FILE)
            file_ = UTIL_OpenFile(name.c_str(), UTIL_OPEN_WRITE | UTIL_OPEN_SHARE_READ | UTIL_OPEN_CREATE |
                                                    UTIL_OPEN_TRUNCATE);
        return file_ != UTIL_INVALID_FILE;
    }
    void Write(const char* text)
    {
        const size_t n = std::strlen(text);
        if (n > 0) UTIL_WriteFile(file_, text, static_cast<uint32_t>(n));
    }
    void Close()
    {
        if (file_ != UTIL_INVALID_FILE) UTIL_CloseFile(file_);
        file_ = UTIL_INVALID_FILE;
    }

private:
    UtilFile file_ = UTIL_INVALID_FILE;
};

struct {
    std::string caption;
    std::string errorFileName;
    int exitCommand = 0;
    CmdLineExecutor executor = nullptr;

    std::array<CmdLineEntry, CMDLINE_QUEUE_SIZE> queue{};
    int count = 0;   // entries queued
    int index = 0;   // the next entry to run
    // Written by the GUI thread; read through APP_Error and APP_Notify, which
    // reports of the link worker reach as well.
    std::atomic<bool> active{false};
    bool exitQueued = false;
    bool exitRan = false;      // the exit command has been handed to the executor
    bool checking = false;     // CMDLINE_CheckOption: the readers note their problem, nothing more
    std::string checked;       // ... here
    bool starting = false;     // prescanned, and the walk has not begun: the start-up's reports
    bool unattended = false;   // the command line asks for an exit: nobody waits at the screen
    bool errorSeen = false;    // a command-line error was reported: the list ends at the next tick
    std::string stopReason;    // ... or the list was stopped: why, for the ledger
    bool valueError = false;

    std::string argument;   // what the value readers read
    size_t position = 0;

    CmdLineClock clock = nullptr;
    CmdLineErrorEcho echo = nullptr;
    ErrorFile errorFile;
} g_cmdline;

void Record(const char* text);

// The list ends for good: the commands it was asked for that have not begun
// end in the ledger as not run, which fails the run (a launcher must not
// take it for a flashed instrument), and the log says which. A queued exit
// is left to run.
void NoteNotRun()
{
    const std::string names = RUN_EndNotRun(g_cmdline.exitCommand);
    if (names.empty()) return;
    const std::string text = "Command list ended: " + names + " not run";
    if (CMDLINE_NobodyAtScreen())
        Record(text.c_str());
    else
        ViewLog_Print((text + "\r\n").c_str());
}

void Run(int command)
{
    if (command == g_cmdline.exitCommand) {
        // Every exit the list holds is done by this one.
        g_cmdline.exitRan = true;
        RUN_DoneAll(command);
        NoteNotRun();
    }
    if (g_cmdline.executor) g_cmdline.executor(command, 0);
}

void RunExitIfQueued()
{
    if (g_cmdline.exitQueued) Run(g_cmdline.exitCommand);
}

void SetArgument(const char* text)
{
    g_cmdline.argument = text ? text : "";
    g_cmdline.position = 0;
}

// A comma or minus that ends a value belongs to what the next reader sees.
void GiveBack()
{
    if (g_cmdline.position > 0) --g_cmdline.position;
}

void Fail(const char* message)
{
    g_cmdline.valueError = true;
    if (g_cmdline.checking) {
        // The reader's own words, without the name of the reader.
        const char* reason = std::strstr(message, ": ");
        if (g_cmdline.checked.empty()) g_cmdline.checked = reason ? reason + 2 : message;
        return;
    }
    CMDLINE_ReportError(message);
}

// An unattended run whose options were not all taken must not end as a
// success, whichever came first: the error or the exit option.
void MarkExitQueued()
{
    g_cmdline.exitQueued = true;
    if (g_cmdline.errorSeen && !RUN_Failed()) RUN_Fail(g_cmdline.stopReason.c_str());
}

bool IsExit(const CmdLineOption& row) { return row.command != 0 && row.command == g_cmdline.exitCommand; }

void Queue(const CmdLineOption& row, const char* argument)
{
    if (g_cmdline.count >= CMDLINE_QUEUE_SIZE) {
        if (IsExit(row)) {
            // The exit runs without a slot, so the run still ends.
            g_cmdline.active = true;
            MarkExitQueued();
        }
        const std::string message =
            std::string("CMDLINE_Execute: Too many commands (at most 20), \"") + row.name + "\" not queued";
        CMDLINE_ReportError(message.c_str());
        return;
    }
    CmdLineEntry& entry = g_cmdline.queue[g_cmdline.count++];
    entry.option = &row;
    entry.ledger = RUN_Ask(row.command, row.name);
    std::snprintf(entry.argument.data(), entry.argument.size(), "%s", argument);
    g_cmdline.active = true;
    if (IsExit(row)) MarkExitQueued();
}

std::string TimeStampLine()
{
    std::tm now{};
    if (g_cmdline.clock) {
        g_cmdline.clock(&now);
    } else {
        const std::time_t t = std::time(nullptr);
#if defined(_WIN32)
        localtime_s(&now, &t);
#else
        localtime_r(&t, &now);
#endif
    }
    char line[96];
    std::snprintf(line, sizeof line, "* %4d-%02d-%02d, %02d:%02d:%02d\r\n", now.tm_year + 1900,
                  now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
    return line;
}

// One entry of the error file: an empty line, the time-stamp line, the text.
void WriteEntry(const char* text)
{
    CMDLINE_LogWrite("\r\n");
    CMDLINE_LogWrite(TimeStampLine().c_str());
    CMDLINE_LogWrite(text);
}

// What an unattended run has instead of a box: the error file and the log.
void Record(const char* text)
{
    WriteEntry(text);
    ViewLog_Print((std::string(text) + "\r\n").c_str());
}

// What the reports ask before they show a box: the list runs, or the
// command line asks for an exit (a prescanned one before its exit is queued).
bool NoBoxWaits() { return g_cmdline.active.load() || g_cmdline.unattended; }

// A report of a run that nobody watches (APP_Error's hook): the error file
// and, unless a console hears the reports anyway, the log.
void RecordReport(const char* text)
{
    WriteEntry(text);
    if (!g_cmdline.echo) ViewLog_Print((std::string(text) + "\r\n").c_str());
}

// A problem of an unattended run: recorded, the list ends at its next tick,
// the run fails, and a console hears of it.
void FailUnattended(const char* text, const char* caption)
{
    g_cmdline.errorSeen = true;
    g_cmdline.stopReason = text;
    Record(text);
    RUN_Fail(text);
    if (g_cmdline.echo) g_cmdline.echo(text, caption);
}

// The characters of one decimal or hexadecimal value, at most 11.
struct Collected {
    std::array<char, CMDLINE_VALUE_MAX + 1> text{};
    int length = 0;
    bool bad = false;       // a character outside `allowed`, or an x not in second place
    bool tooLong = false;   // a twelfth character
};

Collected CollectValue(const char* allowed)
{
    Collected v;
    for (;;) {
        const char c = CMDLINE_GetChar();
        if (c == '\0') break;
        if (!std::strchr(allowed, c) || (c == 'x' && v.length != 1)) {
            v.bad = true;
            break;
        }
        if ((c == '-' || c == ',') && v.length > 0) {
            GiveBack();
            break;
        }
        if (v.length == CMDLINE_VALUE_MAX) {
            v.tooLong = true;
            break;
        }
        v.text[v.length++] = c;
    }
    return v;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The port settings in force. A closed port module lends none; its
// start-up defaults then stand in for them.
COM_Settings CurrentComSettings()
{
    COM_Settings s{};
    if (COM_GetSettings(&s) != 0) s = COM_DefaultSettings("COM1");
    return s;
}

// -- the options' rules: each reads its value and checks its range, then
// takes effect (a setting) or leaves the rest to its queued command ----------

// A problem of the value's range, in a check: the first problem found stands.
void NoteRange(const char* problem)
{
    if (g_cmdline.checked.empty()) g_cmdline.checked = problem;
}

void CheckBaudrate()
{
    const int32_t baud = CMDLINE_GetDecValue();
    if (!g_cmdline.valueError && !APP_KnownBaudRate(baud)) NoteRange("not a baud rate the loader offers");
}

void BaudrateHandler()
{
    const int32_t baud = CMDLINE_GetDecValue();
    if (g_cmdline.valueError) return;
    if (!APP_KnownBaudRate(baud)) {
        APP_Error(TXT_ILLEGAL_BAUDRATE);
        CMDLINE_Stop();
        return;
    }
    COM_Settings s = CurrentComSettings();
    s.baud_rate = static_cast<uint32_t>(baud);
    COM_Reconfigure(s);   // a port that cannot be opened reports itself
}

void CheckCom() { CMDLINE_GetDecValue(); }

void ComHandler()
{
    const int32_t number = CMDLINE_GetDecValue();
    int present[COM_PROBE_PORTS];
    const int count = COM_ProbePorts(present);
    COM_CloseProbeHandles();
    if (g_cmdline.valueError) return;
    bool found = false;
    for (int i = 0; i < count; ++i)
        if (static_cast<int64_t>(present[i]) == static_cast<int64_t>(number) - 1) found = true;
    if (!found) {
        APP_Error(TXT_ILLEGAL_COM_PORT);
        CMDLINE_Stop();
        return;
    }
    COM_Settings s = CurrentComSettings();
    std::snprintf(s.port_name, sizeof s.port_name, "COM%d", static_cast<int>(number));
    COM_Reconfigure(s);
}

void CheckPassword()
{
    char password[600];
    CMDLINE_GetString(password, sizeof password);
    g_cmdline.checked.clear();   // a missing password is the empty one
    if (std::strlen(password) >= APP_PASSWORD_SIZE) NoteRange(TXT_PASSWORD_TO_LONG);
}

void PasswordHandler()
{
    char password[600];
    if (g_cmdline.argument.empty() && CMDLINE_NobodyAtScreen()) {
        // The empty password is a password like any other (a launch
        // configuration may hold one): the reader's report is kept for the
        // record and fails nothing.
        password[0] = '\0';
        g_cmdline.valueError = true;
        Record(TXT_CMDLINE_MISSING_STRING);
    } else {
        // A missing password has been reported by the reader and sets the empty one.
        CMDLINE_GetString(password, sizeof password);
    }
    if (APP_SetPassword(password, static_cast<int>(std::strlen(password))) != 0) {
        // The notice is silent in an unattended run, which must not end quietly.
        if (CMDLINE_NobodyAtScreen()) FailUnattended(TXT_PASSWORD_TO_LONG, "Password");
        CMDLINE_Stop();
    }
}

void CheckExit()
{
    if (CMDLINE_GetChar() != ',') return;
    const int32_t ms = CMDLINE_GetDecValue();
    if (!g_cmdline.valueError && ms < 0) NoteRange(TXT_TIMEOUT_MUST_NOT_BE_NEGATIVE);
}

void ExitHandler()
{
    if (CMDLINE_GetChar() == ',') {
        const int32_t ms = CMDLINE_GetDecValue();
        if (!g_cmdline.valueError) {
            if (ms < 0) {
                APP_Error(TXT_TIMEOUT_MUST_NOT_BE_NEGATIVE);
                CMDLINE_Stop();
                return;
            }
            APP_SetTimeout(APP_TIMEOUT_CONNECT, ms);   // 0 waits without end
        }
    }
    // A malformed time-out has been reported; the exit is queued all the same.
    CMDLINE_Execute("exit", CMDLINE_ExitOptions);
}

// The queued commands read their values with the same readers when they run.
void CheckReadBack()
{
    uint32_t start = 0, end = 0;
    switch (CMDLINE_GetRange(&start, &end)) {
    case CMDLINE_FORM_NO_SEPARATOR:
        NoteRange(TXT_SEPARATOR_HAS_TO_BE_DASH);
        return;
    case CMDLINE_FORM_READ: {
        uint32_t count = 0;
        if (APP_CheckReadBack(start, end, &count) != APP_READBACK_OK)
            NoteRange("the end must lie above the start");
        return;
    }
    default:
        return;
    }
}

void CheckRelocate() { CMDLINE_GetHexValue(); }

void CheckSaveAs()
{
    char file[500];
    int type = 0;
    if (CMDLINE_GetSaveName(file, sizeof file, &type) == CMDLINE_FORM_NO_FILE_TYPE)
        NoteRange(TXT_UNKNOWN_FILETYPE_USE_HEX_OR_MOT);
}

const CmdLineRule kBaudrate{BaudrateHandler, CheckBaudrate};
const CmdLineRule kCom{ComHandler, CheckCom};
const CmdLineRule kExit{ExitHandler, CheckExit};
const CmdLineRule kPassword{PasswordHandler, CheckPassword};
const CmdLineRule kQueuedExit{nullptr, CheckExit};
const CmdLineRule kReadBack{nullptr, CheckReadBack};
const CmdLineRule kRelocate{nullptr, CheckRelocate};
const CmdLineRule kSaveAs{nullptr, CheckSaveAs};

}   // namespace

const CmdLineOption CMDLINE_MainOptions[] = {
    {"auto", IDM_TARGET_AUTO, nullptr, TXT_HELP_AUTO},
    {"baudrate", 0, &kBaudrate, TXT_HELP_BAUDRATE},
    {"checkblank", IDM_TARGET_CHECK_BLANK, nullptr, TXT_HELP_CHECKBLANK},
    {"clear", IDM_TARGET_CLEAR, nullptr, TXT_HELP_CLEAR},
    {"com", 0, &kCom, TXT_HELP_COM},
    {"exit", 0, &kExit,
     "\t\t[,<TIMEOUT>] Finish application after job.\n\t\tWaits TIMEOUT ms for a connection, 0 for endless"},
    {"makevalid", IDM_TARGET_MAKE_VALID, nullptr, "\tMakes the target valid"},
    {"password", 0, &kPassword, "\t<PASSWORD> Set password"},
    {"program", IDM_TARGET_PROGRAM, nullptr, "\t\tWrite current file into Target"},
    {"readback", IDM_CMD_READ_BACK, &kReadBack, "\t<STARTADR-ENDADR> Reads a range of bytes from target"},
    {"relocate", IDM_CMD_RELOCATE, &kRelocate, "\t\t<VALUE> Relocates loaded data"},
    {"saveas", IDM_CMD_SAVE_AS, &kSaveAs, "\t\t<FILENAME>.<EXT> Save data file (Use *.mot or *.hex as EXT)"},
    {"verify", IDM_TARGET_VERIFY_CRC, nullptr, "\t\tEvaluate checksum of target"},
    {"?", 0, nullptr, "\t\tShows this box"},
    {nullptr, 0, nullptr, nullptr},
};

const CmdLineOption CMDLINE_ExitOptions[] = {
    {"exit", IDM_EXIT, &kQueuedExit, "\t\tFinish application after job"},
    {nullptr, 0, nullptr, nullptr},
};

void CMDLINE_Init(const char* caption, const char* errorFileName, int exitCommand, CmdLineExecutor executor)
{
    g_cmdline.caption = caption ? caption : "";
    g_cmdline.errorFileName = errorFileName ? errorFileName : "";
    g_cmdline.exitCommand = exitCommand;
    g_cmdline.executor = executor;
    g_cmdline.count = 0;
    g_cmdline.index = 0;
    g_cmdline.active = false;
    g_cmdline.exitQueued = false;
    g_cmdline.exitRan = false;
    g_cmdline.starting = false;
    g_cmdline.unattended = false;
    g_cmdline.errorSeen = false;
    g_cmdline.stopReason.clear();
    RUN_ForgetCommands();
    g_cmdline.valueError = false;
    SetArgument("");
    g_cmdline.errorFile.Close();
    APP_SetCommandListHooks({NoBoxWaits, CMDLINE_Stop, RecordReport});
}

namespace {
// The first row whose name the text begins with, or null.
const CmdLineOption* Match(const char* text, const CmdLineOption* table)
{
    const size_t length = std::strlen(text);
    for (const CmdLineOption* r = table; r && r->name; ++r) {
        const size_t n = std::strlen(r->name);
        if (length >= n && std::memcmp(text, r->name, n) == 0) return r;
    }
    return nullptr;
}
}   // namespace

int CMDLINE_OptionCommand(const char* text, const CmdLineOption* table)
{
    const CmdLineOption* row = Match(text ? text : "", table);
    return row ? row->command : 0;
}

bool CMDLINE_AsksForExit(const char* text, const CmdLineOption* table)
{
    const CmdLineOption* row = Match(text ? text : "", table);
    return row && (row->rule == &kExit || IsExit(*row));
}

bool CMDLINE_CheckOption(const char* text, const CmdLineOption* table, std::string* problem, bool* job)
{
    if (job) *job = false;
    const CmdLineOption* row = Match(text ? text : "", table);
    if (!row) {
        if (problem) *problem = "not a valid command";
        return false;
    }
    if (job)
        *job = row->command != 0 && row->command != g_cmdline.exitCommand &&
               row->command != IDM_CMD_RELOCATE && row->command != IDM_CMD_SAVE_AS;
    const std::string saved = g_cmdline.argument;
    const size_t position = g_cmdline.position;
    const bool valueError = g_cmdline.valueError;
    SetArgument(text + std::strlen(row->name));
    g_cmdline.checking = true;
    g_cmdline.checked.clear();
    if (row->rule && row->rule->check) row->rule->check();
    g_cmdline.checking = false;
    const std::string found = g_cmdline.checked;
    g_cmdline.argument = saved;
    g_cmdline.position = position;
    g_cmdline.valueError = valueError;
    if (problem) *problem = found;
    return found.empty();
}

void CMDLINE_SetUnattended(bool on) { g_cmdline.unattended = on; }

bool CMDLINE_NobodyAtScreen() { return g_cmdline.unattended || g_cmdline.exitQueued; }

int CMDLINE_Prescan(int count, const char* const* words, const CmdLineOption* table)
{
    g_cmdline.starting = true;
    int port = 0;
    for (int i = 0; i < count; ++i) {
        const char* w = words && words[i] ? words[i] : "";
        if (w[0] != '-' && w[0] != '/') continue;
        if (CMDLINE_AsksForExit(w + 1, table)) g_cmdline.unattended = true;
        const char* digits = std::strncmp(w + 1, "com", 3) == 0 ? w + 4 : nullptr;
        if (!digits || !*digits || std::strlen(digits) > 3) continue;
        int n = 0;
        for (const char* d = digits; *d; ++d) n = *d >= '0' && *d <= '9' && n >= 0 ? n * 10 + (*d - '0') : -1;
        if (n > 0 && n <= COM_PROBE_PORTS) port = n;
    }
    return port;
}

CmdLineWalk CMDLINE_Walk(int count, const char* const* words, const CmdLineOption* table,
                         const char** dataFile)
{
    CmdLineWalk walk;
    g_cmdline.starting = false;
    if (dataFile) *dataFile = nullptr;
    // A missing word is no option; an empty one is no option either.
    auto option = [&](int i) -> const char* {
        const char* w = words ? words[i] : nullptr;
        return w && (w[0] == '-' || w[0] == '/') ? w + 1 : nullptr;
    };
    // Nobody waits for a click in a run that ends by itself, not even for
    // the options before its exit.
    for (int i = 0; i < count; ++i)
        if (const char* o = option(i); o && CMDLINE_AsksForExit(o, table)) g_cmdline.unattended = true;
    for (int i = 0; i < count; ++i) {
        const char* w = words && words[i] ? words[i] : "";
        if (const char* o = option(i)) {
            // Option words go whole to CMDLINE_Execute, which refuses an
            // argument longer than it holds.
            walk.known = CMDLINE_Execute(o, table) != 0 && walk.known;
        } else if (i == 0) {
            if (dataFile) *dataFile = w;
        } else {
            // Only the first word may name the data file; a stray word (the 3
            // of "-com 3") changes nothing, but the log says so.
            ViewLog_Print((std::string("Argument ignored: ") + w + "\r\n").c_str());
        }
        if (g_cmdline.exitRan) {
            // A failure ended the run: the options after it must not reach a
            // program that is shutting down.
            walk.ended = true;
            return walk;
        }
    }
    if (!walk.known) {
        if (g_cmdline.exitQueued) {
            // A run that was to end by itself ends now: its option was not
            // understood, so it would not do what it was started for.
            CMDLINE_Stop();
            walk.ended = g_cmdline.exitRan;
            return walk;
        }
        // The loader stays open with its help box, for the person at it.
        g_cmdline.unattended = false;
        return walk;
    }
    if (g_cmdline.exitQueued && g_cmdline.errorSeen) {
        // The list was stopped: only its exit would run, once the target answered.
        CMDLINE_Stop();
        walk.ended = g_cmdline.exitRan;
        return walk;
    }
    if (!g_cmdline.exitQueued) g_cmdline.unattended = false;
    return walk;
}

void CMDLINE_Drop()
{
    // The list never starts: what it would have run is told, and fails the run.
    NoteNotRun();
    g_cmdline.count = 0;
    g_cmdline.index = 0;
    g_cmdline.active = false;
    g_cmdline.exitQueued = false;
    g_cmdline.unattended = false;
}

int CMDLINE_Execute(const char* text, const CmdLineOption* table)
{
    if (!text) text = "";
    const CmdLineOption* row = Match(text, table);
    if (!row) {
        std::string message(1, '"');
        message.append(text).append("\" is not a valid command !");
        if (CMDLINE_NobodyAtScreen()) {
            // Nobody reads a box: the run records why it ends, and fails.
            FailUnattended(message.c_str(), nullptr);
        } else {
            APP_MessageBox(nullptr, message.c_str(), nullptr, APP_MB_ICONEXCLAMATION);
        }
        return 0;
    }
    void (*const apply)() = row->rule ? row->rule->apply : nullptr;
    if (!row->command && !apply) {
        CMDLINE_ShowHelp(table);
        return 1;
    }
    const char* argument = text + std::strlen(row->name);
    if (std::strlen(argument) > static_cast<size_t>(CMDLINE_ARGUMENT_MAX)) {
        // Nothing of the option is taken; an exit still ends the run.
        if (row->rule == &kExit || IsExit(*row)) Queue(CMDLINE_ExitOptions[0], "");
        const std::string message = std::string("CMDLINE_Execute: Argument of \"") + row->name +
                                    "\" too long (at most 199 characters)";
        CMDLINE_ReportError(message.c_str());
        return 1;
    }
    if (apply) {
        SetArgument(argument);
        apply();
        return 1;
    }
    Queue(*row, argument);
    return 1;
}

void CMDLINE_ShowHelp(const CmdLineOption* table)
{
    std::string text = TXT_VALID_COMMAND_LINE_OPTIONS;
    for (const CmdLineOption* r = table; r && r->name; ++r) {
        text += "-";
        text += r->name;
        text += r->help ? r->help : "";
        text += "\r\n";
    }
    if (CMDLINE_NobodyAtScreen()) {
        // A run that ends by itself would wait for the box: the log has it.
        ViewLog_Print(text.c_str());
        return;
    }
    APP_MessageBox(nullptr, text.c_str(), "Commandline", APP_MB_ICONINFORMATION);
}

void CMDLINE_RunNext()
{
    if (!g_cmdline.active) return;
    if (g_cmdline.errorSeen || g_cmdline.index >= g_cmdline.count) {
        g_cmdline.active = false;
        NoteNotRun();
        RunExitIfQueued();
        return;
    }
    // The executor does nothing while a command still runs in a nested
    // message loop; the same entry is then tried at the next tick.
    const CmdLineEntry& entry = g_cmdline.queue[g_cmdline.index];
    SetArgument(entry.argument.data());
    // A tick inside the running command's loop finds it begun already.
    const bool began = RUN_Begin(entry.ledger);
    Run(entry.option->command);
    // An executor that did not take the command leaves it asked.
    if (began) RUN_Finish(entry.ledger, false);
    if (g_cmdline.active) return;
    // The last entry has run, or the command stopped the list.
    RunExitIfQueued();
}

void CMDLINE_CommandDone()
{
    if (g_cmdline.index < g_cmdline.count) RUN_Finish(g_cmdline.queue[g_cmdline.index++].ledger, true);
    if (g_cmdline.index >= g_cmdline.count) g_cmdline.active = false;
}

bool CMDLINE_IsActive() { return g_cmdline.active.load(); }

void CMDLINE_Stop()
{
    // A report of the start-up, before the walk: there is no list to end yet,
    // and the one the command line fills must still run.
    if (g_cmdline.starting) return;
    // A list stopped while the arguments are still read stays stopped:
    // commands queued after the failure must not run with settings that
    // failed, but a queued exit still ends the run.
    g_cmdline.errorSeen = true;
    if (g_cmdline.stopReason.empty()) g_cmdline.stopReason = "Command list stopped";
    g_cmdline.active = false;
    NoteNotRun();
    RunExitIfQueued();
}

void CMDLINE_Abandon(const char* why)
{
    if (!RUN_CommandsPending()) return;
    const std::string text = std::string("Command list stopped: ") + (why ? why : "");
    if (CMDLINE_NobodyAtScreen())
        Record(text.c_str());
    else
        ViewLog_Print((text + "\r\n").c_str());
    NoteNotRun();
    // Its exit has nothing left to end either.
    RUN_EndNotRun(0);
}

void CMDLINE_ReportError(const char* text)
{
    if (!text) text = "";
    if (CMDLINE_NobodyAtScreen()) {
        // Nobody reads a box; the list ends at its next tick whether it ran
        // already or is filled after this option (its jobs would run with
        // settings nobody asked for), and the exit status tells.
        FailUnattended(text, g_cmdline.caption.c_str());
        return;
    }
    // A person at the screen reads the box; a list that runs ends.
    if (g_cmdline.active) {
        g_cmdline.errorSeen = true;
        g_cmdline.stopReason = text;
        WriteEntry(text);
    }
    APP_MessageBox(nullptr, text, g_cmdline.caption.c_str(), APP_MB_ICONEXCLAMATION);
}

void CMDLINE_LogWrite(const char* text)
{
    if (!text || g_cmdline.errorFileName.empty()) return;
    if (!g_cmdline.errorFile.Open(g_cmdline.errorFileName)) return;
    g_cmdline.errorFile.Write(text);
}

CmdLineForm CMDLINE_GetRange(uint32_t* start, uint32_t* end)
{
    *start = static_cast<uint32_t>(CMDLINE_GetHexValue());
    if (g_cmdline.valueError) return CMDLINE_FORM_MALFORMED;
    if (CMDLINE_GetChar() != '-') return CMDLINE_FORM_NO_SEPARATOR;
    *end = static_cast<uint32_t>(CMDLINE_GetHexValue());
    return g_cmdline.valueError ? CMDLINE_FORM_MALFORMED : CMDLINE_FORM_READ;
}

CmdLineForm CMDLINE_GetSaveName(char* name, int size, int* type)
{
    // A missing name has been reported, and it has no file type either.
    CMDLINE_GetString(name, size);
    *type = APP_FileTypeFromName(name);
    return *type < 0 ? CMDLINE_FORM_NO_FILE_TYPE : CMDLINE_FORM_READ;
}

char CMDLINE_GetChar()
{
    if (g_cmdline.position >= g_cmdline.argument.size()) return '\0';
    return g_cmdline.argument[g_cmdline.position++];
}

int32_t CMDLINE_GetHexValue()
{
    g_cmdline.valueError = false;
    const Collected v = CollectValue("01234567890abcdefxABCDEF-,");
    if (v.bad) {
        Fail("CMDLINE_GetHexValue: Not a hex value");
        return -1;
    }
    if (v.tooLong) {
        Fail("CMDLINE_GetHexValue: Value too long (at most 11 characters)");
        return -1;
    }
    if (v.length == 0) {
        Fail(TXT_CMDLINE_MISSING_HEX_VALUE);
        return 0;
    }
    const char* p = v.text.data();
    const bool negative = *p == '-';
    if (negative) ++p;
    if (p[0] == '0' && p[1] == 'x') p += 2;
    uint32_t value = 0;   // wraps in 32 bits
    for (; *p; ++p) {
        const int digit = HexDigit(*p);
        if (digit < 0) {
            Fail(TXT_NOT_A_HEX_VALUE);
            return 0;
        }
        value = value * 16u + static_cast<uint32_t>(digit);
    }
    if (negative) value = 0u - value;
    return static_cast<int32_t>(value);
}

int32_t CMDLINE_GetDecValue()
{
    g_cmdline.valueError = false;
    const Collected v = CollectValue("01234567890-,");
    if (v.bad) {
        Fail(TXT_CMDLINE_NOT_A_DECIMAL_VALUE);
        return -1;
    }
    if (v.tooLong) {
        Fail("CMDLINE_GetDecValue: Value too long (at most 11 characters)");
        return -1;
    }
    if (v.length == 0) {
        Fail("CMDLINE_GetDecValue: Missing value");
        return 0;
    }
    // A sign, then digits up to the first other character; none gives 0.
    // Eleven characters cannot overflow 64 bits; the result saturates in 32.
    const char* p = v.text.data();
    const bool negative = *p == '-';
    if (negative) ++p;
    int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) value = value * 10 + (*p - '0');
    if (negative) value = -value;
    if (value > INT32_MAX) value = INT32_MAX;
    if (value < INT32_MIN) value = INT32_MIN;
    return static_cast<int32_t>(value);
}

int CMDLINE_GetString(char* dest, int size)
{
    g_cmdline.valueError = false;
    if (!dest || size < 1) {
        g_cmdline.valueError = true;
        return -1;
    }
    int n = 0;
    for (;;) {
        const char c = CMDLINE_GetChar();
        if (c == '\0') break;
        if (c == ',' && n > 0) {
            GiveBack();
            break;
        }
        if (n == size - 1) {
            dest[n] = '\0';
            Fail(TXT_CMDLINE_STRING_TO_LONG);
            return -1;
        }
        dest[n++] = c;
    }
    dest[n] = '\0';
    if (n == 0) Fail(TXT_CMDLINE_MISSING_STRING);
    return -1;
}

bool CMDLINE_ValueError() { return g_cmdline.valueError; }

void CMDLINE_SetClock(CmdLineClock clock) { g_cmdline.clock = clock; }

void CMDLINE_SetErrorEcho(CmdLineErrorEcho echo) { g_cmdline.echo = echo; }
