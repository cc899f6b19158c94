#pragma once
// A map-backed image and target behind LinkJobOps, for the job body tests.
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "doubles/map_image.h"
#include "link/link_jobs.h"

struct SentBlock {
    uint32_t base;
    std::vector<uint8_t> data;
};

struct FakeLink {
    MapImage image;
    std::map<uint32_t, uint8_t> target;   // absent = 0xFF
    std::vector<SentBlock> sent;
    std::vector<std::pair<uint32_t, uint32_t>> reads;
    int refuse_sends = 0;          // the next n program requests are refused
    int fail_sends = 0;            // the next n program requests get no answer at all
    uint32_t refuse_address = 0;   // error frame contents for refused blocks
    uint8_t refuse_value = 0;
    int fail_read_at = -1;   // read request number (from 0) that fails
    std::map<uint32_t, uint8_t> read_back;
    std::atomic<int> cancel{0};
    int cancel_after_sends = -1;   // set the cancel flag once this many blocks went out
    int cancel_after_reads = -1;
    std::vector<int32_t> positions;
    std::pair<int32_t, int32_t> range{-1, -1};
    // The line: every send and read is one exchange. `doubt` holds the
    // exchanges the line puts in doubt (handed out once), `in_step` what
    // bringing it in step gives.
    bool line = false;
    uint32_t exchanges = 0;
    std::pair<uint32_t, uint32_t> doubt{0, 0};
    int in_step = 0;
    int steps = 0;                    // how often the line was brought in step
    bool written_to_target = false;   // acknowledged blocks land in `target`
    std::vector<LinkTrailEntry> trail;

    static FakeLink* cur;

    LinkJobOps Ops()
    {
        cur = this;
        LinkJobOps o;
        // The image is a map; what a read back stores goes to read_back.
        o.image = &image;
        const LinkImageOps* m = MAP_ImageOps();
        o.get_byte = m->get_byte;
        o.extent = m->extent;
        o.first_data = m->first_data;
        o.add_bytes = [](void*, uint32_t a, uint32_t n, const uint8_t* d) -> int {
            for (uint32_t i = 0; i < n; ++i) cur->read_back[a + i] = d[i];
            return 0;
        };
        o.send_block = [](uint32_t base, const uint8_t* d, uint32_t n, uint8_t* reply) -> int {
            FakeLink& f = *cur;
            if (f.fail_sends > 0) {
                // No answer: the buffer keeps what an earlier frame left.
                --f.fail_sends;
                std::memset(reply, 0x6B, 16);
                return 1;
            }
            if (f.refuse_sends > 0) {
                --f.refuse_sends;
                reply[7] = static_cast<uint8_t>(f.refuse_address);
                reply[8] = static_cast<uint8_t>(f.refuse_address >> 8);
                reply[9] = static_cast<uint8_t>(f.refuse_address >> 16);
                reply[10] = static_cast<uint8_t>(f.refuse_address >> 24);
                reply[11] = f.refuse_value;
                return BTL_REFUSED;
            }
            f.sent.push_back({base, std::vector<uint8_t>(d, d + n)});
            ++f.exchanges;
            if (f.written_to_target)
                for (uint32_t i = 0; i < n; ++i) f.target[base + i] = d[i];
            if (static_cast<int>(f.sent.size()) == f.cancel_after_sends) f.cancel = 1;
            return 0;
        };
        o.read_mem = [](uint32_t a, uint32_t n, uint8_t* reply) -> int {
            FakeLink& f = *cur;
            int index = static_cast<int>(f.reads.size());
            f.reads.push_back({a, n});
            ++f.exchanges;
            if (index == f.fail_read_at) return 1;
            for (uint32_t i = 0; i < n; ++i) {
                auto it = f.target.find(a + i);
                reply[BTL_READ_DATA_OFFSET + i] = it == f.target.end() ? 0xFF : it->second;
            }
            if (static_cast<int>(f.reads.size()) == f.cancel_after_reads) f.cancel = 1;
            return 0;
        };
        o.set_range = [](int32_t lo, int32_t hi) { cur->range = {lo, hi}; };
        o.set_pos = [](int32_t p) { cur->positions.push_back(p); };
        o.cancel = &cancel;
        if (line) {
            o.last_exchange = []() -> uint32_t { return cur->exchanges; };
            o.take_doubt = [](uint32_t* first, uint32_t* last) -> bool {
                if (cur->doubt.first == 0) return false;
                *first = cur->doubt.first;
                *last = cur->doubt.second;
                cur->doubt = {0, 0};
                return true;
            };
            o.bring_in_step = []() -> int {
                ++cur->steps;
                return cur->in_step;
            };
            o.trail = &trail;
        }
        return o;
    }

    void Fill(uint32_t start, uint32_t n, uint8_t first = 0)
    {
        for (uint32_t i = 0; i < n; ++i) image[start + i] = static_cast<uint8_t>(first + i);
    }
};

// What a job body works with besides the target: its state, the block being
// assembled, the target's ranges and the reply buffer.
class FakeJobTest : public ::testing::Test {
protected:
    FakeLink link;
    LinkJobState job;
    LinkBlock block;
    LinkRanges ranges;
    uint8_t reply[BTL_REPLY_BUFFER] = {};
};
