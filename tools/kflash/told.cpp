/*
 * Folds one line that a child run printed into the parent's record of that run (FlashTold), and
 * appends to `shown` what the console should print for it. A line that does not parse as a message
 * returns false and leaves both untouched. In plain mode log lines, job lines and every new tenth
 * of a byte-counting progress bar are shown too; errors and notes are always shown.
 */
#include "told.h"

#include "messages.h"

namespace {

using Clock = std::chrono::steady_clock;

}   // namespace

bool FLASH_TakeLine(FlashTold& told, const std::string& line, bool plain, std::vector<FlashShown>* shown)
{
    FlashMessage m;
    if (!FLASH_ParseMessage(line, &m)) return false;
    switch (m.kind) {
    case FlashMessageKind::log:
        // The latest log text is kept as the run's current activity.
        told.activity = m.text;
        if (plain) shown->push_back({m.text, false});
        break;
    case FlashMessageKind::error:
        // Only the first error is kept as the run's error, though every one is shown.
        if (told.error.empty()) told.error = m.text;
        shown->push_back({"Error: " + m.text, true});
        break;
    case FlashMessageKind::note:
        shown->push_back({m.text, true});
        break;
    case FlashMessageKind::progress:
        // A closing bar only clears barOpen; the last bar stays in `told.bar`.
        if (!m.barOpen) {
            told.barOpen = false;
            break;
        }
        // A new bar, or one with another title, starts its tenths again, so each bar prints its
        // own progress lines: at 37 percent the tenth is 3 and prints once, when it first rises
        // above the last printed tenth.
        if (!told.barOpen || m.bar.title != told.bar.title) told.plainTenth = 0;
        told.barOpen = true;
        told.bar = m.bar;
        told.barAt = Clock::now();
        if (plain && CONSOLE_CountsBytes(told.bar)) {
            const int tenth = CONSOLE_Percent(told.bar) / 10;
            if (tenth > told.plainTenth) {
                told.plainTenth = tenth;
                shown->push_back({CONSOLE_PlainLine(told.bar), false});
            }
        }
        break;
    case FlashMessageKind::job:
        told.jobs.push_back(m.job);
        if (plain && m.job.countsBytes)
            shown->push_back({CONSOLE_JobLine(m.job.title, m.job.bytes, m.job.seconds), false});
        break;
    case FlashMessageKind::jobMessage:
        // A job message attaches to the latest job, and only while that job has no message yet.
        if (!told.jobs.empty() && told.jobs.back().message.empty()) told.jobs.back().message = m.text;
        break;
    case FlashMessageKind::target:
        told.target = m.target;
        break;
    case FlashMessageKind::summary:
        told.summarised = true;
        told.summary = m.summary;
        break;
    }
    return true;
}
