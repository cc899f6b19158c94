#pragma once
// The command-line module: the option tables, the matching of an option word,
// the rule of each option's value and effect, the command list of an unattended
// run, the readers of option values, the help box and the error file.
//
// GUI thread only, except CMDLINE_IsActive, which the reports of other
// threads may ask.
#include <array>
#include <cstdint>
#include <ctime>
#include <string>

// Limits of the list and of the texts it reads.
constexpr int CMDLINE_QUEUE_SIZE = 20;
constexpr int CMDLINE_ARGUMENT_MAX = 199;   // characters of an option's argument
constexpr int CMDLINE_VALUE_MAX = 11;       // characters of a decimal or hex value ("-2147483648")

// What an option does with the text behind its name: the form and range of
// its value, and its effect. Both read the value with the value readers
// below, in the same way.
struct CmdLineRule {
    // Takes effect at once while the arguments are walked (a setting), or
    // null: the option queues its command, whose body reads the value.
    void (*apply)();
    // Reads the value as `apply` or the queued command does and checks its
    // range without reporting anything: a problem of its form is noted by
    // the reader, one of its range here (CMDLINE_CheckOption).
    void (*check)();
};

// Runs a queued command id (the loader's frame runs it as a menu command). It calls
// CMDLINE_CommandDone when it has run the command, and does nothing while
// an earlier command still runs. The parameter is 0.
using CmdLineExecutor = void (*)(int command, int parameter);

// One row of an option table. A table ends with a row whose name is null.
struct CmdLineOption {
    const char* name;          // without the prefix character, lower case, matched case-sensitively
    int command;               // menu command id to queue, or 0
    const CmdLineRule* rule;   // its value and effect; null: no value (no command either: the help box)
    const char* help;          // help text, beginning with tabs for alignment
};

// One queued command: its row and the text behind the option name.
struct CmdLineEntry {
    const CmdLineOption* option;
    std::array<char, CMDLINE_ARGUMENT_MAX + 1> argument;
    int ledger;   // its entry in the run's ledger (run_ledger.h)
};

// The main option table (14 rows and the end row) and the exit table, whose
// one row queues the exit command.
extern const CmdLineOption CMDLINE_MainOptions[];
extern const CmdLineOption CMDLINE_ExitOptions[];

// Start-up: the caption of the module's warning boxes, the error file's name
// (no folder: the current directory; empty: no error file), the exit command
// id and the executor. Starts from an empty list, closes an error file left
// open, and tells the error report about the list (APP_SetCommandListHooks).
void CMDLINE_Init(const char* caption, const char* errorFileName, int exitCommand, CmdLineExecutor executor);

// `text` is the option word without its "-" or "/". 1 when a row matched (its
// rule took effect, its command was queued or the help box shown), 0 when none did
// (after the warning box "\"%s\" is not a valid command !").
int CMDLINE_Execute(const char* text, const CmdLineOption* table);

// "Valid command line options:" and one line per row, in an information box.
void CMDLINE_ShowHelp(const CmdLineOption* table);

// The command timer's tick: runs at most one queued command.
void CMDLINE_RunNext();
// Called by the executor after each queued command it ran.
void CMDLINE_CommandDone();
// Whether the command list runs.
bool CMDLINE_IsActive();
// Ends the command list; runs the exit command when one is queued.
void CMDLINE_Stop();
// The program closes (the menu's Exit, the window's close) while the list
// still has commands that have not begun: they end as not run, and the log
// (and an unattended run's error file) says "Command list stopped: <why>".
void CMDLINE_Abandon(const char* why);

// Whether an option word (without its "-") would be taken, without taking
// it: its row is known and its value reads as the row's reader and checks
// read it (a known rate, a time-out not below 0, a password under 100
// characters, a read back range that goes up, a file name ending in .hex
// or .mot). Nothing is reported; false with the reason in *problem ("not a
// valid command", "Not a decimal value", ...). *job: the row queues a target
// command (a job the run would do on the target).
bool CMDLINE_CheckOption(const char* text, const CmdLineOption* table, std::string* problem, bool* job);

// The command id the option text would queue (its row's), or 0: an option
// that no row knows, or whose row takes effect at once only.
int CMDLINE_OptionCommand(const char* text, const CmdLineOption* table);

// Whether the option text would queue the exit command (the arguments are
// looked through for it before any of them runs).
bool CMDLINE_AsksForExit(const char* text, const CmdLineOption* table);
// A command line that asks for an exit runs unattended from its first
// option on: no report waits for a click, notices stay silent and the
// command-line errors go to the error file and the log, even before the
// first command is queued.
void CMDLINE_SetUnattended(bool on);
// Whether a person is at the screen, the one answer to it: nobody is when
// the command line asked for an exit, or one is queued. Boxes that wait for a
// click are then left out; what they would say goes to the error file and
// the log. (While a command list runs, the reports also leave out their
// boxes, a person at the screen or not: report.h.)
bool CMDLINE_NobodyAtScreen();

// Start-up, before anything that may report (the last project, the stored
// port): a command line that asks for an exit is unattended from now on, so
// that no report of the start-up waits for a click. Reports made before the
// walk do not stop the list, which is still to be filled. Returns the port
// the command line names with -com<N> (its last such word with a number), or
// 0 for none.
int CMDLINE_Prescan(int count, const char* const* words, const CmdLineOption* table);

// What the walk over the process arguments found.
struct CmdLineWalk {
    bool known = true;    // every option matched a row; else the list never starts (help box)
    bool ended = false;   // the exit command has run: nothing may start any more
};

// The start-up's walk over the process arguments without the program's own
// word: the first word may name the data file (`dataFile`, else null), every
// word beginning with "-" or "/" goes to CMDLINE_Execute, any other word is
// logged as ignored. A command line that asks for an exit is unattended from
// its first word. The walk stops as soon as the exit command has run. At its
// end an unattended run whose list was stopped runs its exit at once (nothing
// else would run), one with an unknown option fails, and one that queued no
// exit is interactive again.
CmdLineWalk CMDLINE_Walk(int count, const char* const* words, const CmdLineOption* table,
                         const char** dataFile);

// The list will never start (an unknown option): forgets its commands and
// its exit, so the loader that stays open is an interactive one.
void CMDLINE_Drop();

// A problem found while reading an option value. Unattended: an entry in the
// error file and a log line, no box; the list ends at the next tick and the
// run fails. Otherwise a warning box, and while the list runs an entry in the
// error file and the end of the list at the next tick.
void CMDLINE_ReportError(const char* text);
// Appends `text` unchanged to the error file, which the first call creates
// (replacing an old one) and program exit closes.
void CMDLINE_LogWrite(const char* text);

// A program that has a console instead of an error file hears here every
// problem that an unattended run only writes to that file, with the caption
// its box would have had (null: nobody). Kept over CMDLINE_Init.
using CmdLineErrorEcho = void (*)(const char* text, const char* caption);
void CMDLINE_SetErrorEcho(CmdLineErrorEcho echo);

// The value readers take characters of the current argument: that of the
// option that takes effect, or that of the queued command the executor runs. After
// each of them look at CMDLINE_ValueError, not at the result.
char CMDLINE_GetChar();   // 0 at the end of the argument
int32_t CMDLINE_GetHexValue();
int32_t CMDLINE_GetDecValue();
// Copies up to size - 1 characters, up to a comma after the first one; -1 always.
int CMDLINE_GetString(char* dest, int size);
// Whether the last value read failed (cleared at the start of each read).
bool CMDLINE_ValueError();

// The values of the options that queue a command, each read by one reader:
// by the option's check while the arguments are walked, and by the
// command's body when it runs (data_commands.cpp), which reports. Each
// tells the form it found; a malformed number has been reported already.
enum CmdLineForm {
    CMDLINE_FORM_READ,           // the value is in the out parameters
    CMDLINE_FORM_MALFORMED,      // a number the reader refused (CMDLINE_ValueError)
    CMDLINE_FORM_NO_SEPARATOR,   // a range without its "-"
    CMDLINE_FORM_NO_FILE_TYPE,   // a file name without .hex or .mot
};
// -readback START-END, both hex.
CmdLineForm CMDLINE_GetRange(uint32_t* start, uint32_t* end);
// -saveas NAME: the name and the type its extension asks for (APP_FILE_HEX,
// APP_FILE_MOT); a missing name has none.
CmdLineForm CMDLINE_GetSaveName(char* name, int size, int* type);

// Tests: the local time of the error file's time-stamp lines comes from
// `clock` instead of the system (null: the system's local time again).
using CmdLineClock = void (*)(std::tm* out);
void CMDLINE_SetClock(CmdLineClock clock);
