#pragma once
// The application log: a text of lines ending in "\r\n", appended from any
// thread and shown by the log view.

// Appends `text`, normalising its line ends. Safe from any thread; does
// nothing when there is no application log.
void ViewLog_Print(const char* text);

// Where ViewLog_Print writes, installed by the program at start-up:
// ViewLog_Win32Print (win32/view_log_win.h, the loader's log view), kflash's
// console, the recorded log of the native tests (tests/doubles). None until
// one is installed: the lines are dropped.
using ViewLogPrintFn = void (*)(const char* text);
void ViewLog_Install(ViewLogPrintFn print);
