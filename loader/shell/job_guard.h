#pragma once
// What keeps the user away from what a target command works with. From the
// first step of a target command to its last (its reports and the steps of
// Auto and Verify checksum included), and while an unattended command list
// runs, the current data, the port and the password stay as they are: the
// user's commands that would free or change them are refused. Closing the
// frame meanwhile cancels the running job and waits for the command's end.
// GUI thread only, except where said.
#include <string>

// Taken by every target command for the whole of its run; scopes nest.
class AppJobScope {
public:
    AppJobScope();
    ~AppJobScope();
    AppJobScope(const AppJobScope&) = delete;
    AppJobScope& operator=(const AppJobScope&) = delete;
};

// A target command runs: a scope is taken, or the link worker has a job.
bool APP_JobRunning();
// The unattended command list has begun its commands (the shell's command
// timer ticks). A list that never began (its wait for the target, or an
// unknown option that keeps it from running) holds nothing.
void APP_NoteCommandListStarted();
// The run waits for the target before its list begins. The options may
// still change then (a wrong rate is mended so), but not once the target
// has answered: its first command is about to use the port.
void APP_NoteWaitingForTarget(bool waiting);
// A command list that has begun is still active: it holds its data and port
// from its first command to its last, also between them; and from the moment
// the target it waits for has answered.
bool APP_CommandListRunning();
// A target command or a command list runs.
bool APP_Busy();
// What the status bar and the log say when the user's `what` ("Opening a
// file") is refused while busy.
std::string APP_BusyText(const char* what);
// While busy the user's `what` is refused: the status bar and the log say
// so, and the result is true. Also after a dialog of the command has
// returned, since a job may have begun while it was open.
bool APP_RefuseIfBusy(const char* what);
// Where the program shows a refusal besides the log (its status bar); none
// by default.
void APP_SetBusyStatusHook(void (*show)(const char* text));

// The frame is to close while a target command runs: the running job is
// cancelled (as its Cancel button does), a composed command ends before its
// next step, and no further target command starts; the reports of what ends
// so wait for nobody's click (APP_SetClosing). Stays set for the rest of the
// run. Safe from any thread.
void APP_RequestStop();
bool APP_StopRequested();

// Back to the state at process start (tests).
void APP_ResetJobGuard();
