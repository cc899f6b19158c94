#pragma once
// The list of serial ports offered in the port box: built from the names the
// registry gives (or by probing COM1 to COM9 when it gives none), kept in
// numeric order, and the rule that keeps the user's choice across a rebuild.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct PortEntry {
    std::string Text;   // the port name as its source gives it, e.g. COM3
    int32_t Number;     // the sort key, and the number that is probed
};

// 0 when equal, 1 when a's number is larger, -1 when smaller.
int ComparePortNumbers(const PortEntry& a, const PortEntry& b);

// Reads one registry value (by its name) as text: 0, or an error code when the
// value holds no text; `errorText` then says why.
using PortValueReader =
    std::function<int(const std::string& valueName, std::string* data, std::string* errorText)>;
// Whether port COM<n> exists.
using PortProbe = std::function<bool(int32_t number)>;

// Builds the sorted list. With no value names, COM1 to COM9 are probed in
// ascending order; otherwise each value's text is reduced to its digits and
// parsed (values that do not parse are skipped) and the port is listed under
// its own text when COM<number> is present. A value that cannot be read as
// text stops the build: the result is that reader's error code, `ports` is
// empty and `errorText` is set.
int PORTS_Build(const std::vector<std::string>& valueNames, const PortValueReader& readValue,
                const PortProbe& isPresent, std::vector<PortEntry>* ports, std::string* errorText);

// The item to select after a rebuild: the one whose whole text equals the
// remembered text without regard to letter case, else the first; -1 for none.
int PORTS_SelectIndex(const std::vector<PortEntry>& ports, std::string_view remembered);
