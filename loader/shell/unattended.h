#pragma once
// The run a command line drives, for the loader (its message loop and
// command timer) and for the native flasher (its console and a sleep) alike:
// the wait for the target, the command list fed one command per tick, and
// the commands such a list runs. The rules that keep the exit status of an
// unattended run honest live here and in the command-line module; the
// program gives the hooks for what only it can do.
#include <cstdint>

// Serves the program's messages and events for at most `ms` milliseconds
// (the loader's message loop, the flasher's console). false when the program
// is to end now: its window is gone, a signal came.
using AppServe = bool (*)(uint32_t ms);

// How often a waiting run looks whether the target has come.
constexpr uint32_t APP_WAIT_TICK_MS = 20;
// The command timer's period: one queued command a tick.
constexpr uint32_t APP_COMMAND_TICK_MS = 20;

// Waits for the target while serving: until it answers, TimeoutConnect has
// passed (0 waits without end) or `serve` says the program ends. true when
// the target is connected.
bool APP_WaitForTarget(AppServe serve);

// The list's commands are about to run (its timer is set): from now on the
// list holds its data and port.
void APP_StartCommandList();

// One tick of the command timer. A tick that comes while a command still
// runs (its job's loop is on the stack) or after a close was asked for runs
// nothing. Returns whether the list is still active: false, the timer may go.
bool APP_CommandTick();

// Runs one command of the Target menu, or the command line's read back, as
// the menus and the list do: the report operations with their boxes, Verify
// checksum and Auto, in a job scope. false for any other id, and for Read
// back with its range dialog, which is the program's.
bool APP_RunTargetCommand(int id);
// The same, and the command line's relocate and save as: every command a
// list may queue but the exit. false for any other id.
bool APP_RunListCommand(int id);

// The program is asked to close (the menu's Exit, the window's close; `why`
// says which for the log). A command list that has begun and still has
// commands to run fails: the command that runs is cancelled, the rest end as
// not run. The list's own exit, after its last command, changes nothing.
void APP_CloseDuringList(const char* why);

// Serves until the list has run its last command or the program is to end,
// running one command a tick (the native flasher's command loop; the loader
// ticks from its timer instead).
void APP_RunCommandList(AppServe serve);
