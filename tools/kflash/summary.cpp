#include "summary.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "console.h"
#include "console_text.h"

std::string FLASH_SummaryLine(const FlashSummary& s)
{
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "%.2f s", s.seconds);
    const std::string rate =
        s.bytes > 0 && s.seconds > 0 ? CONSOLE_Rate(static_cast<double>(s.bytes) / s.seconds) : "0 B/s";
    std::string line = "kflash: " + s.result + ": " + std::to_string(s.bytes) + " bytes, " + s.ranges +
                       ", CRC " + s.crc + ", " + numbers + ", " + rate;
    if (!s.reason.empty()) line += " - " + s.reason;
    return line;
}

std::string FLASH_SummaryRecord(const FlashSummary& s)
{
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "%d\t%lld\t%lld", s.status, static_cast<long long>(s.bytes),
                  static_cast<long long>(s.seconds * 1000));
    return std::string(numbers) + "\t" + CONSOLE_Field(s.result) + "\t" + CONSOLE_Field(s.ranges) + "\t" +
           CONSOLE_Field(s.crc) + "\t" + CONSOLE_Field(s.reason) + "\t" +
           std::to_string(static_cast<long long>(s.dataBytes)) + "\t" + CONSOLE_Field(s.step);
}

namespace {

bool Number(const std::string& text, int base, long long* out)
{
    char* end = nullptr;
    *out = std::strtoll(text.c_str(), &end, base);
    return !text.empty() && *end == '\0';
}

std::string Hex(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X", v);
    return text;
}

}   // namespace

std::string FLASH_TargetRecord(const FlashTarget& t)
{
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, "%d\t%u\t%X\t%X\t%X\t%X", t.passwordRefused ? 1 : 0, t.version,
                  t.rangeStart[0], t.rangeLength[0], t.rangeStart[1], t.rangeLength[1]);
    return std::string(numbers) + "\t" + CONSOLE_Field(t.cpu) + "\t" + CONSOLE_Field(t.app);
}

bool FLASH_ParseTarget(const std::string& fields, FlashTarget* out)
{
    const std::vector<std::string> f = CONSOLE_SplitFields(fields);
    if (f.size() != 8) return false;
    long long n[6];
    for (int i = 0; i < 6; ++i)
        if (!Number(f[static_cast<size_t>(i)], i < 2 ? 10 : 16, &n[i])) return false;
    out->known = true;
    out->passwordRefused = n[0] != 0;
    out->version = static_cast<uint32_t>(n[1]);
    out->rangeStart[0] = static_cast<uint32_t>(n[2]);
    out->rangeLength[0] = static_cast<uint32_t>(n[3]);
    out->rangeStart[1] = static_cast<uint32_t>(n[4]);
    out->rangeLength[1] = static_cast<uint32_t>(n[5]);
    out->cpu = f[6];
    out->app = f[7];
    return true;
}

std::string FLASH_TargetText(const FlashTarget& t)
{
    if (t.passwordRefused) return "password refused";
    char version[32];
    std::snprintf(version, sizeof version, "BTL V%u.%02u", t.version / 100, t.version % 100);
    std::string line = std::string(version) + ", CPU " + t.cpu + ", application " + t.app + ", range " +
                       Hex(t.rangeStart[0]) + "-" + Hex(t.rangeStart[0] + t.rangeLength[0] - 1);
    if (t.rangeLength[1] != 0)
        line += " and " + Hex(t.rangeStart[1]) + "-" + Hex(t.rangeStart[1] + t.rangeLength[1] - 1);
    return line;
}

bool FLASH_ParseSummary(const std::string& fields, FlashSummary* out)
{
    const std::vector<std::string> f = CONSOLE_SplitFields(fields);
    if (f.size() != 9) return false;
    char* end = nullptr;
    out->status = static_cast<int>(std::strtol(f[0].c_str(), &end, 10));
    if (f[0].empty() || *end) return false;
    out->bytes = std::strtoll(f[1].c_str(), &end, 10);
    if (f[1].empty() || *end) return false;
    const long long ms = std::strtoll(f[2].c_str(), &end, 10);
    if (f[2].empty() || *end) return false;
    out->seconds = static_cast<double>(ms) / 1000.0;
    out->result = f[3];
    out->ranges = f[4];
    out->crc = f[5];
    out->reason = f[6];
    long long data = 0;
    if (!Number(f[7], 10, &data)) return false;
    out->dataBytes = data;
    out->step = f[8];
    return true;
}
