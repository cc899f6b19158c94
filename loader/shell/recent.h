#pragma once
// The two recent lists (data files and projects): their entries and the
// menu items they become, without the registry and the menu themselves
// (win32/recent_win32.cpp).

constexpr int RECENT_MAX = 16;         // room for entries
constexpr int RECENT_KEY_SIZE = 500;   // registry key below HKEY_CURRENT_USER
constexpr int RECENT_PATH_SIZE = 260;

enum : int {
    RECENT_SEPARATOR = 1,   // a separator precedes the entries
    RECENT_OWNS_MENU = 2,   // the list owns its whole submenu, "Empty" when it has no entry
};

struct RecentList {
    int capacity = 0;   // at most RECENT_MAX
    int firstId = 0;    // command id of the list's first menu item
    int flags = 0;
    char key[RECENT_KEY_SIZE] = {};
    int count = 0;
    char entries[RECENT_MAX][RECENT_PATH_SIZE] = {};   // most recent first
};

// List 0: data files, list 1: projects.
enum { RECENT_FILES = 0, RECENT_PROJECTS = 1 };
extern RecentList g_recent[2];

// Empties the list and sets its shape; the key is "<prefix>Recent File List <n>\".
void APP_RecentSetup(RecentList& list, const char* prefix, int n, int capacity, int firstId, int flags);
// Appends an entry read from the registry (no reordering); false when full.
bool APP_RecentAppend(RecentList& list, const char* path);
// Puts `path` at the top, spelled as given; an entry equal to it without
// regard to case moves up instead of staying twice. An empty path is not
// listed. False when nothing changed.
bool APP_RecentPut(RecentList& list, const char* path);

// The command id of entry k, and the entry of a command id (-1 for none).
int APP_RecentItemId(const RecentList& list, int k);
int APP_RecentLookup(const RecentList& list, int id);
const char* APP_RecentGetName(const RecentList& list, int index);
// "&<k + 1> <path>".
void APP_RecentItemText(const RecentList& list, int k, char* dest, int size);
