/*
 * Wraps the registry and file reads the launcher needs: opening a key for reading, listing its
 * value names, reading one string value, listing folder entries by pattern and loading a whole
 * file into memory. Handles are held by the owner types from ui_handles.h, so each routine returns
 * with them closed or handed to the caller. Failures come back as codes, with a message in
 * errorText where the routine builds one.
 */
#include "win32/ui_system.h"

#include "win32/ui_app.h"

bool UI_RegOpenRead(HKEY root, const char* path, UiRegKey* key)
{
    HKEY k = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    // The caller's owner closes any key it held before taking the new one.
    key->Reset(k);
    return true;
}

std::vector<std::string> UI_RegValueNames(HKEY key)
{
    std::vector<std::string> names;
    DWORD count = 0, longest = 0;
    if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &longest, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS)
        return names;
    // The longest name is counted without its terminating zero, hence the spare room.
    std::string buf(longest + 2, '\0');
    for (DWORD i = 0;; ++i) {
        DWORD len = static_cast<DWORD>(buf.size());
        const LONG r = RegEnumValueA(key, i, &buf[0], &len, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_MORE_DATA) {   // a value added since the query
            buf.resize(buf.size() * 2 + 256);
            // With the ++i of the loop, the same index is tried again with the larger buffer.
            --i;
            continue;
        }
        // ERROR_NO_MORE_ITEMS ends the list; any other failure ends it early with the names found
        // so far.
        if (r != ERROR_SUCCESS) break;
        names.emplace_back(buf.data(), len);
    }
    return names;
}

int UI_RegReadString(HKEY key, const std::string& name, std::string* value, std::string* errorText)
{
    DWORD type = 0, size = 0;
    // Any failure of the size query, not only a missing value, counts as missing.
    if (RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return kRegMissing;
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
        *errorText = "Invalid data type for '" + name + "'";
        return kRegWrongType;
    }
    // One extra byte keeps a zero after a text stored without its terminator.
    std::string data(size + 1, '\0');
    DWORD got = size;
    if (RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&data[0]), &got) !=
        ERROR_SUCCESS)
        return kRegMissing;
    // A value that grew since the size query makes the second read fail and count as missing; one
    // that shrank is cut to what was read.
    data.resize(got < data.size() ? got : data.size());
    // Stored texts usually carry their terminating zero, but need not.
    const std::string::size_type nul = data.find('\0');
    if (nul != std::string::npos) data.resize(nul);
    *value = data;
    return kRegRead;
}

std::vector<std::string> UI_FindEntries(const std::string& folder, const char* pattern)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA fd;
    // `folder` must already end in a separator; names come back as found, including any "." and
    // ".." entries the pattern matches.
    UiFindHandle find(FindFirstFileA((folder + pattern).c_str(), &fd));
    if (!find.Valid()) return names;
    do {
        names.emplace_back(fd.cFileName);
    } while (FindNextFileA(find.Get(), &fd));
    return names;
}

int UI_ReadWholeFile(const std::string& path, std::string* data, std::string* errorText)
{
    UiFileHandle f(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f.Valid()) {
        *errorText = "Cannot open file \"" + path + "\". " + UI_SystemErrorText(GetLastError());
        return -1;
    }
    LARGE_INTEGER size{};
    // A launch configuration or an information text is small; far more than a
    // text box would show is refused rather than read.
    constexpr LONGLONG kLimit = 64LL * 1024 * 1024;
    // A 65 MiB file is refused before anything is read; the limit also keeps the size within the
    // DWORD that ReadFile takes.
    if (!GetFileSizeEx(f.Get(), &size) || size.QuadPart > kLimit) {
        *errorText = "Cannot read file \"" + path + "\". " +
                     (size.QuadPart > kLimit ? std::string("The file is too large")
                                             : UI_SystemErrorText(GetLastError()));
        return -1;
    }
    std::string buf(static_cast<size_t>(size.QuadPart), '\0');
    DWORD got = 0;
    // An empty file skips ReadFile and yields empty data; a short read counts as a failure.
    if (!buf.empty() &&
        (!ReadFile(f.Get(), &buf[0], static_cast<DWORD>(buf.size()), &got, nullptr) || got != buf.size())) {
        *errorText = "Cannot read file \"" + path + "\". " + UI_SystemErrorText(GetLastError());
        return -1;
    }
    *data = std::move(buf);
    return 0;
}
