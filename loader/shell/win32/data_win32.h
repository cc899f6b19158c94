#pragma once
// The data commands' window side (the logic is in shell/data_commands.cpp).
#include <windows.h>
#include <shellapi.h>

// The hex dump view and the recent list become the home of the current data.
void APP_UseHexViewForData();
void APP_CloseHexView();
void APP_CmdOpen();
void APP_CmdSave();
void APP_CmdSaveAs();
void APP_CmdRelocate();
void APP_CmdDeleteRange();
void APP_CmdReadBack();
void APP_OnDropFiles(HDROP drop);
