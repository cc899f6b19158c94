#pragma once
// A scripted serial device: records every operation the port module makes
// and serves reads from a queue of bytes, without waiting.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "link/com.h"
#include "doubles/report_record.h"
#include "doubles/temp_settings.h"

struct FakeDevice {
    std::set<std::string> present{"COM1", "COM3"};   // paths that open
    bool fail_queues = false, fail_timeouts = false;
    int refuse_states = 0;   // the next N set_state calls fail
    std::vector<std::string>
        calls;   // "open PATH", "queues", "timeouts", "state", "write", "read", "close", "discard"
    std::vector<std::string> opened;   // paths opened, in order
    std::vector<ComTimeouts> timeouts;
    std::vector<ComDcb> states;
    std::vector<uint8_t> written;
    std::vector<size_t> write_sizes;
    std::deque<uint8_t> input;   // what has arrived: reads deliver it, a discard drops it
    // The far end's answers: each write releases the next one into `input`
    // (an empty one: that request gets no answer).
    std::deque<std::vector<uint8_t>> answers;
    int chatter = -1;         // >= 0: a port that keeps receiving: every read finds this byte at least
    uint32_t discarded = 0;   // bytes dropped by discards
    std::vector<uint32_t> read_timeouts;   // the total constant in force at each read
    ComTimeouts current{};
    int open_handles = 0;
};

// The one fake in use; COM_SetDeviceOps(FAKE_DeviceOps()) routes the module to it.
FakeDevice& FAKE_Device();
const ComDeviceOps* FAKE_DeviceOps();
void FAKE_DeviceReset();

// A test whose serial module talks to the fake device, with a clean settings
// store and report recorder; the module is reset again afterwards.
class FakeDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        COM_SetDeviceOps(FAKE_DeviceOps());
        COM_ResetModule();
        FAKE_DeviceReset();
        TEMP_SettingsClear();
        APP_RecordClear();
    }
    void TearDown() override
    {
        COM_ResetModule();
        COM_SetDeviceOps(nullptr);
    }
    FakeDevice& dev = FAKE_Device();
};
