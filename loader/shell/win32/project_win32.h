#pragma once
// Opening and saving projects: the shell's window side around the project
// module (the transfers are in shell/project_ops.cpp).

void APP_OpenProject(const char* path);
void APP_CmdOpenProject();
void APP_CmdSaveProject();
void APP_CmdSaveProjectAs();
