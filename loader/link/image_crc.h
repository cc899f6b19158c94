#pragma once
// The CRC that the bootloader reports for the application ranges, computed
// over a memory image as the target's memory will hold it once the image is
// programmed: the image's bytes (bytes typed into the hex view included) and
// erased bytes (0xFF) wherever it has none.
#include <cstdint>

struct MemImage;

// Range 1, then range 2 when its length is not 0, in one running CRC-16 from
// 0xFFFF. A range that would pass the top of the address space ends there.
uint16_t LINK_ImageCrc(MemImage* image, const uint32_t start[2], const uint32_t length[2]);
