// The recent lists' entries and menu items.
#include "shell/recent.h"

#include <cstdio>
#include <cstring>

#include "support/util.h"

RecentList g_recent[2];

namespace {

// Case-blind comparison that folds only ASCII A to Z, so "C:\\A.HEX" equals "c:\\a.hex" while
// every other byte must match exactly; it is true only when both strings end together.
bool SamePath(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        const int x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        const int lx = x >= 'A' && x <= 'Z' ? x + 32 : x;
        const int ly = y >= 'A' && y <= 'Z' ? y + 32 : y;
        if (lx != ly) return false;
        if (x == 0) return true;
    }
}

// Item ids start behind the separator's place with flag 1 only.
int Offset(const RecentList& list)
{
    // firstId 100 gives entry 0 the id 100 with RECENT_OWNS_MENU, 102 with RECENT_SEPARATOR alone,
    // and 101 with neither flag.
    if (list.flags & RECENT_OWNS_MENU) return 0;
    return (list.flags & RECENT_SEPARATOR) ? 2 : 1;
}

}   // namespace

void APP_RecentSetup(RecentList& list, const char* prefix, int n, int capacity, int firstId, int flags)
{
    list = RecentList{};
    // Clamped into 0..RECENT_MAX so the entries array never overflows; 20 becomes 16 and -3
    // becomes 0.
    list.capacity = capacity < 0 ? 0 : capacity > RECENT_MAX ? RECENT_MAX : capacity;
    list.firstId = firstId;
    list.flags = flags;
    std::snprintf(list.key, sizeof list.key, "%sRecent File List %d\\", prefix ? prefix : "", n);
}

bool APP_RecentAppend(RecentList& list, const char* path)
{
    // No reordering and no duplicate check here; the registry order is kept as read.
    if (!path || list.count >= list.capacity) return false;
    UTIL_CopyText(list.entries[list.count++], RECENT_PATH_SIZE, path);
    return true;
}

bool APP_RecentPut(RecentList& list, const char* path)
{
    if (!path || !*path || list.capacity == 0) return false;
    // A case-blind match is taken out first by shifting the later entries up one place, so the
    // path never ends up listed twice.
    for (int i = 0; i < list.count; ++i) {
        if (SamePath(list.entries[i], path)) {
            for (int j = i; j + 1 < list.count; ++j)
                std::memcpy(list.entries[j], list.entries[j + 1], RECENT_PATH_SIZE);
            --list.count;
            break;
        }
    }
    // A full list keeps its count, so the shift below pushes the oldest entry off the end.
    if (list.count < list.capacity) ++list.count;
    // Copying from the end downward moves each entry before its slot is overwritten, leaving slot
    // 0 free for the new path.
    for (int j = list.count - 1; j > 0; --j)
        std::memcpy(list.entries[j], list.entries[j - 1], RECENT_PATH_SIZE);
    UTIL_CopyText(list.entries[0], RECENT_PATH_SIZE, path);
    return true;
}

int APP_RecentItemId(const RecentList& list, int k) { return list.firstId + Offset(list) + k; }

int APP_RecentLookup(const RecentList& list, int id)
{
    // Inverse of APP_RecentItemId; ids below the first item or past the filled entries give -1.
    const int index = id - list.firstId - Offset(list);
    return index >= 0 && index < list.count ? index : -1;
}

const char* APP_RecentGetName(const RecentList& list, int index)
{
    return index >= 0 && index < list.count ? list.entries[index] : "";
}

void APP_RecentItemText(const RecentList& list, int k, char* dest, int size)
{
    if (size <= 0) return;
    // k counts from 0 but the label from 1; an index with no entry prints an empty name, as "&3 ".
    std::snprintf(dest, static_cast<size_t>(size), "&%d %s", k + 1, APP_RecentGetName(list, k));
}
