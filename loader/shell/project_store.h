#pragma once
// Internals of the project module that the tests and the fuzz targets check.
#include <cstddef>
#include <cstdint>
#include <string>

struct PrjSnapshot {
    bool opened = false;
    std::string path;
    std::string text;         // the bytes up to the length
    size_t capacity = 0;      // a multiple of 8192 while a project is open
    bool tailClear = false;   // every byte behind the length is zero
    uint32_t modified = 0;
};
PrjSnapshot PRJ_Snapshot();
