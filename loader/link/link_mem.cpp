// The jobs' image operations on the loader's memory image: each call takes
// the image's own lock, so the GUI may draw the image while a job reads it.
#include "data/mem_image.h"
#include "link/link.h"

namespace {

MemImage* Img(void* p) { return static_cast<MemImage*>(p); }

// The jobs walk every address MEM_GetByte has a value for, bytes typed into
// a gap of the image included: a count or an end taken from the areas alone
// would end the walk before the last bytes.
struct Extent {
    uint32_t lowest, highest, count;
};
Extent DataExtent(void* p)
{
    Extent e{};
    MEM_GetDataExtent(Img(p), &e.lowest, &e.highest, &e.count);
    return e;
}

const LinkImageOps kMemOps = {
    [](void* p, uint32_t a) -> int {
        const int v = MEM_GetByte(Img(p), a);
        return v == MEM_ERR_LOCK ? LINK_BYTE_UNREADABLE : v;
    },
    [](void* p) -> uint32_t { return DataExtent(p).lowest; },
    [](void* p) -> uint32_t { return DataExtent(p).highest; },
    [](void* p) -> uint32_t { return DataExtent(p).count; },
    []() -> void* { return MEM_Create(); },
    [](void* p, uint32_t a, uint32_t n, const uint8_t* d) -> int { return MEM_AddBytes(Img(p), a, n, d); },
};

}   // namespace

const LinkImageOps* LINK_MemImageOps() { return &kMemOps; }
