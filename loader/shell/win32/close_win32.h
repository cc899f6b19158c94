#pragma once
// How the frame goes: a close asked for by the user or by the Exit command,
// and the end of the Windows session (log-off, shut-down). GUI thread.
#include <windows.h>

// Closes the frame. While a target command runs, its job is cancelled and
// the frame closes once the command has ended, without a box waiting for a
// click. A close of the window itself (`byUser`) in the middle of an
// unattended command list fails the run: its list was not done.
void APP_RequestClose(HWND frame, bool byUser);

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
