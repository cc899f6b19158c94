#pragma once
// How the frame goes: a close asked for by the user or by the Exit command,
// and the end of the Windows session (log-off, shut-down). GUI thread.
#include <windows.h>

// Closes the frame: the window's close or the menu's Exit, `why` says which
// for the log. While a target command runs, its job is cancelled and the
// frame closes once the command has ended, without a box waiting for a
// click. A close in the middle of a command list fails the run: the command
// that runs is cancelled and the rest never run. The list's own exit comes
// here as well, after its last command, and fails nothing.
void APP_RequestClose(HWND frame, const char* why);

// WM_QUERYENDSESSION: TRUE when the session may end. While a target job or a
// command list runs the end is refused, with a reason that Windows shows,
// unless it is forced (ENDSESSION_CRITICAL).
LRESULT APP_OnQueryEndSession(HWND frame, LPARAM flags);
// WM_ENDSESSION: when the session ends (`ending`), a running job is
// cancelled and waited for within a bound, and what the normal exit saves is
// saved; the system ends the process afterwards.
void APP_OnEndSession(HWND frame, bool ending);
// The session has ended: the program waits for the system to end it and
// closes nothing by itself.
bool APP_SessionEnded();
