#pragma once
// The loader's progress dialog: a modeless dialog over the frame, installed
// by the program at start-up, and its part in the job's message loop.
#include <windows.h>

#include "link/progress.h"

extern const ProgressBackend PROGRESS_Win32Dialog;

// Gives the open progress dialog its keyboard handling (Escape and Enter
// press its Cancel): true when the message was for the dialog and is handled.
bool PROGRESS_IsDialogMessage(MSG* msg);
