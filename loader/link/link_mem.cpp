// The jobs' image operations on the loader's memory image: each call takes
// the image's own lock, so the GUI may draw the image while a job reads it.
// An image whose lock cannot be had in time is unreadable, never empty: a job
// that took it for empty would report success having compared nothing.
#include "data/mem_image.h"
#include "link/link.h"

namespace {

MemImage* Img(void* p) { return static_cast<MemImage*>(p); }

int Unreadable(int rc) { return rc == MEM_ERR_LOCK ? LINK_BYTE_UNREADABLE : rc; }

const LinkImageOps kMemOps = {
    [](void* p, uint32_t a) -> int { return Unreadable(MEM_GetByte(Img(p), a)); },
    // The jobs walk every address MEM_GetByte has a value for, bytes typed
    // into a gap of the image included: a count or an end taken from the
    // areas alone would end the walk before the last bytes.
    [](void* p, uint32_t* lowest, uint32_t* highest, uint32_t* count) -> int {
        return Unreadable(MEM_GetDataExtent(Img(p), lowest, highest, count));
    },
    [](void* p, uint32_t low, uint32_t high, uint32_t* at) -> int {
        return Unreadable(MEM_FirstDataAt(Img(p), low, high, at));
    },
    []() -> void* { return MEM_Create(); },
    [](void* p, uint32_t a, uint32_t n, const uint8_t* d) -> int { return MEM_AddBytes(Img(p), a, n, d); },
};

}   // namespace

const LinkImageOps* LINK_MemImageOps() { return &kMemOps; }
