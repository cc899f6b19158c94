#pragma once
// What one run of several tells its parent: one JSON object per line on its
// standard output, `"kind"` first. A line that is none (a crash report, a
// sanitizer) is shown as it is.
//
// Texts keep their bytes: a byte above 0x7F travels as the character of the
// same number (Latin-1) and comes back as that byte, whatever the code page.
#include <string>

#include "console_text.h"
#include "summary.h"

enum class FlashMessageKind {
    log,          // a line of the loader's log (or the flasher's own)
    error,        // an error report
    note,         // a notice or warning box
    progress,     // the progress dialog now: a bar, or none open
    job,          // a job that ended
    jobMessage,   // why the last job did not succeed, told after it ended
    target,       // the identity the target gave
    summary,      // the run's outcome: its last message
};

struct FlashMessage {
    FlashMessageKind kind = FlashMessageKind::log;
    std::string text;       // log, error, note, jobMessage
    bool barOpen = false;   // progress: a job runs, `bar` shows it
    ConsoleBar bar;
    ConsoleJob job;
    FlashTarget target;
    FlashSummary summary;
};

// Each one line without its line end.
std::string FLASH_TextMessage(FlashMessageKind kind, const std::string& text);
// `bar` null: no job runs.
std::string FLASH_ProgressMessage(const ConsoleBar* bar);
std::string FLASH_JobMessage(const ConsoleJob& job);
std::string FLASH_TargetMessage(const FlashTarget& target);
std::string FLASH_SummaryMessage(const FlashSummary& summary);

// False when the line is no message (then `out` is unchanged).
bool FLASH_ParseMessage(const std::string& line, FlashMessage* out);
