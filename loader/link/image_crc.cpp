#include "link/image_crc.h"

#include <vector>

#include "data/mem_image.h"
#include "link/btl.h"

namespace {

// The CRC reads the image in blocks of consecutive bytes of at most this many.
constexpr uint32_t kCrcBlock = 10000;

// `count` erased bytes (0xFF), as the target's memory holds where no data is.
void AddErased(uint16_t* crc, uint64_t count)
{
    static const std::vector<uint8_t> ones(4096, 0xFF);
    while (count > 0) {
        const size_t n = count < ones.size() ? static_cast<size_t>(count) : ones.size();
        BTL_Crc16Update(crc, ones.data(), n);
        count -= n;
    }
}

// One range, first to last inclusive, in address order.
void CrcOfRange(uint16_t* crc, MemImage* image, uint32_t first, uint32_t last)
{
    if (image && image->pendingCount > 0) {
        // Bytes typed into the hex view may stand where no area is; take
        // every address as the view and the program job see it.
        for (uint64_t a = first; a <= last; ++a) {
            const int v = MEM_GetByte(image, static_cast<uint32_t>(a));
            const uint8_t b = v < 0 ? 0xFF : static_cast<uint8_t>(v & 0xFF);
            BTL_Crc16Update(crc, &b, 1);
        }
        return;
    }
    std::vector<uint8_t> block(kCrcBlock);
    uint64_t at = first;
    while (at <= last) {
        uint32_t start = 0;
        const uint32_t n =
            image ? MEM_ReadBlock(image, static_cast<uint32_t>(at), last, 0, block.data(), &start, kCrcBlock)
                  : 0;
        if (n == 0) {
            AddErased(crc, static_cast<uint64_t>(last) - at + 1);
            return;
        }
        AddErased(crc, start - at);
        BTL_Crc16Update(crc, block.data(), n);
        at = static_cast<uint64_t>(start) + n;
    }
}

}   // namespace

uint16_t LINK_ImageCrc(MemImage* image, const uint32_t start[2], const uint32_t length[2])
{
    uint16_t crc = 0xFFFF;
    for (int r = 0; r < 2; ++r) {
        if (length[r] == 0) break;
        const uint64_t last = static_cast<uint64_t>(start[r]) + length[r] - 1;
        CrcOfRange(&crc, image, start[r], last > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(last));
    }
    return crc;
}
