#pragma once
// The progress dialog's part in the job's message loop.
#include <windows.h>

// Gives the open progress dialog its keyboard handling (Escape and Enter
// press its Cancel): true when the message was for the dialog and is handled.
bool PROGRESS_IsDialogMessage(MSG* msg);
