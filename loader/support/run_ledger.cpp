// The ledger of a run: the asked commands with their ends and the reports
// that failed the run, and the exit status read from them.
#include "support/run_ledger.h"

#include <mutex>

namespace {

// Entries keep the order they were added; an index is a position in this vector.
struct {
    std::mutex lock;   // the link worker fails the run from its own thread
    std::vector<RunEntry> entries;
    int current = -1;   // the command that runs now
} g_ledger;

// Done, Failed, Cancelled and NotRun count as ended.
bool Ended(RunEnd end) { return end != RunEnd::Asked && end != RunEnd::Running; }

bool Valid(int index) { return index >= 0 && static_cast<size_t>(index) < g_ledger.entries.size(); }

}   // namespace

int RUN_Ask(int id, const char* name)
{
    std::lock_guard<std::mutex> hold(g_ledger.lock);
    // Returns the new entry's position, which shifts if RUN_ForgetCommands later removes commands
    // ahead of it.
    g_ledger.entries.push_back({true, id, name ? name : "", RunEnd::Asked});
    return static_cast<int>(g_ledger.entries.size()) - 1;
}

bool RUN_Begin(int index)
{
    std::lock_guard<std::mutex> hold(g_ledger.lock);
    // false for an index out of range or an entry not Asked, e.g. one already Running.
    if (!Valid(index) || g_ledger.entries[static_cast<size_t>(index)].end != RunEnd::Asked) return false;
    g_ledger.entries[static_cast<size_t>(index)].end = RunEnd::Running;
    g_ledger.current = index;
    return true;
}

void RUN_Finish(int index, bool ran)
{
    std::lock_guard<std::mutex> hold(g_ledger.lock);
    // The current command is cleared before the range check, so even an invalid index ends it.
    if (g_ledger.current == index) g_ledger.current = -1;
    if (!Valid(index)) return;
    RunEntry& e = g_ledger.entries[static_cast<size_t>(index)];
    // Only a Running entry changes: a Failed or Cancelled one keeps its end, and ran false puts it
    // back to Asked.
    if (e.end == RunEnd::Running) e.end = ran ? RunEnd::Done : RunEnd::Asked;
}

void RUN_DoneAll(int id)
{
    std::lock_guard<std::mutex> hold(g_ledger.lock);
    for (RunEntry& e : g_ledger.entries)
        if (e.command && e.id == id && !Ended(e.end)) e.end = RunEnd::Done;
}

std::string RUN_EndNotRun(int keep)
{
    std::lock_guard<std::mutex> hold(g_ledger.lock);
    std::string names;
    for (RunEntry& e : g_ledger.entries) {
        // Commands with the id `keep` stay Asked; e.g. asked "a" and "b" give "a, b".
        if (!e.command || e.end != RunEnd::Asked || e.id == keep) continue;
        e.end = RunEnd::NotRun;
        names += (names.empty() ? "" : ", ") + e.text;
    }
    return names;
}

bool RUN_CommandsPending()
{
    std::lock_guard<std::mutex> hold(g_ledger.lock);
    for (const RunEntry& e : g_ledger.entries)
        if (e.command && e.end == RunEnd::Asked) return true;
    return false;
}

void RUN_CancelRunning()
{
    std::lock_guard<std::mutex> hold(g_ledger.lock);
    if (!Valid(g_ledger.current)) return;
    RunEntry& e = g_ledger.entries[static_cast<size_t>(g_ledger.current)];
    if (e.end == RunEnd::Running) e.end = RunEnd::Cancelled;
}

void RUN_Fail(const char* text)
{
    std::lock_guard<std::mutex> hold(g_ledger.lock);
    // The running command becomes Failed, and the report gets its own entry besides.
    if (Valid(g_ledger.current)) {
        RunEntry& e = g_ledger.entries[static_cast<size_t>(g_ledger.current)];
        if (e.end == RunEnd::Running) e.end = RunEnd::Failed;
    }
    g_ledger.entries.push_back({false, 0, text ? text : "", RunEnd::Failed});
}

bool RUN_Failed()
{
    std::lock_guard<std::mutex> hold(g_ledger.lock);
    for (const RunEntry& e : g_ledger.entries)
        if (!e.command || (Ended(e.end) && e.end != RunEnd::Done)) return true;
    return false;
}

int RUN_ExitStatus()
{
    std::lock_guard<std::mutex> hold(g_ledger.lock);
    for (const RunEntry& e : g_ledger.entries)
        if (e.end != RunEnd::Done) return 1;
    return 0;
}

std::vector<RunEntry> RUN_Entries()
{
    std::lock_guard<std::mutex> hold(g_ledger.lock);
    return g_ledger.entries;
}

void RUN_ForgetCommands()
{
    std::lock_guard<std::mutex> hold(g_ledger.lock);
    // current is reset because the removal shifts the indexes of the remaining entries.
    std::erase_if(g_ledger.entries, [](const RunEntry& e) { return e.command; });
    g_ledger.current = -1;
}

void RUN_Reset()
{
    std::lock_guard<std::mutex> hold(g_ledger.lock);
    g_ledger.entries.clear();
    g_ledger.current = -1;
}
