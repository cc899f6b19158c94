#pragma once
// Test double of the report boxes: it records what APP_Error, APP_Notify and
// APP_MessageBox would have shown, and on which thread, instead of showing it.
#include <string>
#include <thread>
#include <vector>

struct AppRecordedNotice {
    std::string text;
    std::string caption;
    unsigned style = 0;
};

struct AppRecordedError {
    std::string text;
    unsigned timed_ms = 0;    // nonzero: the self-closing box of an unattended run
    std::thread::id thread;   // the thread that showed it
};

// What was shown since the last APP_RecordClear, oldest first.
std::vector<std::string> APP_RecordedErrors();
std::vector<AppRecordedError> APP_RecordedErrorDetails();
std::vector<AppRecordedNotice> APP_RecordedNotices();
// How often another thread asked the GUI thread to look at its queue.
int APP_RecordedWakes();
// Forgets the records, resets the report state (run-failed flag, queue, GUI
// thread, command-list hooks) and the answer of the boxes to 1 (IDOK).
void APP_RecordClear();
// The value the next boxes return.
void APP_RecordSetNotifyResult(int result);
