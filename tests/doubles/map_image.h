#pragma once
// A memory image as a plain map of address to byte, behind the image
// operations of the link jobs: the jobs' tests check what they read and wrote
// without the memory image module.
#include <cstdint>
#include <map>

#include "link/link.h"

using MapImage = std::map<uint32_t, uint8_t>;

// The operations over a MapImage* (create makes a new one with new).
inline const LinkImageOps* MAP_ImageOps()
{
    static const LinkImageOps ops = {
        [](void* p, uint32_t a) -> int {
            const auto& m = *static_cast<MapImage*>(p);
            auto it = m.find(a);
            return it == m.end() ? -1 : it->second;
        },
        [](void* p, uint32_t* lowest, uint32_t* highest, uint32_t* count) -> int {
            const auto& m = *static_cast<MapImage*>(p);
            *lowest = m.empty() ? 0 : m.begin()->first;
            *highest = m.empty() ? 0 : m.rbegin()->first;
            *count = static_cast<uint32_t>(m.size());
            return 0;
        },
        [](void* p, uint32_t low, uint32_t high, uint32_t* at) -> int {
            const auto& m = *static_cast<MapImage*>(p);
            auto it = m.lower_bound(low);
            if (it == m.end() || it->first > high) return 0;
            *at = it->first;
            return 1;
        },
        []() -> void* { return new MapImage; },
        [](void* p, uint32_t a, uint32_t n, const uint8_t* d) -> int {
            for (uint32_t i = 0; i < n; ++i) (*static_cast<MapImage*>(p))[a + i] = d[i];
            return 0;
        },
    };
    return &ops;
}
