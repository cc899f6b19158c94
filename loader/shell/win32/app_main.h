#pragma once
// The life of the process: its entry, start-up, the arguments and the
// unattended run, and shutdown.
#include <windows.h>

int APP_Main(HINSTANCE instance, const char* commandLine, int showCommand);
int APP_Startup();
void APP_ProcessArguments();
void APP_Shutdown();
