#pragma once
// How the frame goes: a close asked for by the user or by the Exit command.
// GUI thread.
#include <windows.h>

// Closes the frame. While a target command runs, its job is cancelled and
// the frame closes once the command has ended, without a box waiting for a
// click. A close of the window itself (`byUser`) in the middle of an
// unattended command list fails the run: its list was not done.
void APP_RequestClose(HWND frame, bool byUser);
