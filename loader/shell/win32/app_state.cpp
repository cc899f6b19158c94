// The window half of the shell's process-wide state.
#include "shell/win32/app_state.h"

AppState g_appState;
