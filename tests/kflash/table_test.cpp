// The table a run of several devices ends with, and its last line.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "children.h"
#include "results.h"

namespace {

// A finished run on `device` (its node `key`) that succeeded or failed.
FlashChild& FinishedRun(std::deque<FlashChild>& all, const std::string& device, const std::string& key,
                        bool good)
{
    FlashChild& c = all.emplace_back();
    c.device = device;
    c.key = key;
    c.status = good ? 0 : 1;
    c.told.summarised = true;
    c.told.summary.status = c.status;
    c.told.summary.result = good ? "done" : "FAILED";
    return c;
}

std::string LastLine(const std::string& table)
{
    const size_t end = table.find_last_not_of('\n');
    const size_t start = table.rfind('\n', end);
    return table.substr(start == std::string::npos ? 0 : start + 1,
                        end - (start == std::string::npos ? 0 : start + 1) + 1);
}

TEST(FlashTable, TheLastLineCountsRunsAndTheDevicesTheTableNames)
{
    const struct {
        const char* name;
        std::vector<std::pair<const char*, bool>> runs;   // device, good
        const char* last;
    } cases[] = {
        {"one run a device",
         {{"/dev/ttyUSB0", true}, {"/dev/ttyUSB1", false}},
         "kflash: 1 of 2 devices done"},
        // A station: a new instrument on the same path is a new run on the same device,
        // although its node may differ (the key changes with each plug).
        {"an instrument plugged in again",
         {{"/dev/ttyUSB0", true}, {"/dev/ttyUSB1", false}, {"/dev/ttyUSB0", true}},
         "kflash: 2 of 3 runs done on 2 devices"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::deque<FlashChild> all;
        std::vector<const FlashChild*> runs;
        int node = 0;
        for (const auto& [device, good] : c.runs)
            runs.push_back(&FinishedRun(all, device, "/dev/pts/" + std::to_string(node++), good));
        const std::string table = FLASH_Table(runs);
        EXPECT_EQ(LastLine(table), c.last) << table;
        EXPECT_EQ(table.rfind("device ", 0), 0u) << table;
    }
}

}   // namespace
