// The recent lists in the registry and in the File menu. Registry failures
// are silent: a key that cannot be opened gives an empty list and a list
// that is not saved.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "shell/recent.h"
#include "shell/win32/app_state.h"
#include "shell/win32/recent_win32.h"

namespace {

// Rewrites the list's items next to the item whose command id is list.firstId, which is searched
// for through the whole menu bar; with no main window, no bar or no such item, nothing changes.
void Rebuild(const RecentList& list)
{
    HMENU bar = g_appState.mainWindow ? GetMenu(g_appState.mainWindow) : nullptr;
    int position = 0;
    HMENU menu = bar ? APP_FindMenuItem(bar, static_cast<UINT>(list.firstId), &position) : nullptr;
    if (!menu) return;
    // A menu owned by the list is emptied and refilled from its top, because position -1 makes the
    // first insertion go to index 0.
    if (list.flags & RECENT_OWNS_MENU) {
        while (GetMenuItemCount(menu) > 0) DeleteMenu(menu, 0, MF_BYPOSITION);
        position = -1;
    } else {
        // In a shared menu only the ids firstId + 1 through firstId + capacity + 2 are deleted, so
        // the anchor item at firstId and the menu's other items stay.
        for (int k = 0; k < list.capacity + 2; ++k)
            DeleteMenu(menu, static_cast<UINT>(list.firstId + k + 1), MF_BYCOMMAND);
    }
    UINT at = static_cast<UINT>(position + 1);
    if (list.count > 0) {
        if (list.flags & RECENT_SEPARATOR) InsertMenuA(menu, at++, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
        for (int k = 0; k < list.count; ++k) {
            char text[RECENT_PATH_SIZE + 8];
            APP_RecentItemText(list, k, text, sizeof text);
            InsertMenuA(menu, at++, MF_BYPOSITION | MF_STRING,
                        static_cast<UINT_PTR>(APP_RecentItemId(list, k)), text);
        }
    } else if (list.flags & RECENT_OWNS_MENU) {
        // The grayed placeholder carries firstId, the id that the next rebuild searches for.
        InsertMenuA(menu, at, MF_BYPOSITION | MF_STRING | MF_GRAYED | MF_DISABLED,
                    static_cast<UINT_PTR>(list.firstId), "Empty");
    }
    if (g_appState.mainWindow) DrawMenuBar(g_appState.mainWindow);
}

// Writes the entries in order as the values File1, File2 and so on; opening for write creates the
// key if needed, and if opening fails nothing is saved.
void Save(const RecentList& list)
{
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, list.key, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    for (int k = 0; k < list.count; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "File%i", k + 1);
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(list.entries[k]),
                       static_cast<DWORD>(std::strlen(list.entries[k])));
    }
    RegCloseKey(key);
}

}   // namespace

// Searches depth first. An item that opens a submenu is searched through and not compared; the
// first match returns the menu that holds it and puts its index in *position, which is left
// untouched when nothing matches.
HMENU APP_FindMenuItem(HMENU menu, UINT id, int* position)
{
    const int n = GetMenuItemCount(menu);
    for (int i = 0; i < n; ++i) {
        if (HMENU sub = GetSubMenu(menu, i)) {
            if (HMENU found = APP_FindMenuItem(sub, id, position)) return found;
        } else if (GetMenuItemID(menu, i) == id) {
            *position = i;
            return menu;
        }
    }
    return nullptr;
}

void APP_RecentInit(int which, const char* prefix, int capacity, int firstId, int flags)
{
    RecentList& list = g_recent[which];
    APP_RecentSetup(list, prefix, which, capacity, firstId, flags);
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, list.key, 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr) ==
        ERROR_SUCCESS) {
        for (int k = 1; k <= list.capacity; ++k) {
            char name[16];
            std::snprintf(name, sizeof name, "File%i", k);
            char value[RECENT_PATH_SIZE] = {};
            // One byte less than the buffer is offered, so the zeroed last byte still ends a
            // registry string stored without its terminator.
            DWORD type = 0, size = sizeof value - 1;
            if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) ==
                    ERROR_SUCCESS &&
                type == REG_SZ)
                APP_RecentAppend(list, value);   // a missing value leaves no gap
        }
        RegCloseKey(key);
    }
    Rebuild(list);
}

void APP_RecentAdd(int which, const char* path)
{
    RecentList& list = g_recent[which];
    // The menu and the registry are rewritten only when APP_RecentPut returns true.
    if (!APP_RecentPut(list, path)) return;
    Rebuild(list);
    Save(list);
}
