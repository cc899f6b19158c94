// The data commands' logic that needs no window.
#include "shell/data_commands.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/data_file.h"
#include "link/btl.h"
#include "link/image_crc.h"
#include "link/link.h"
#include "link/view_log.h"
#include "shell/cmdline.h"
#include "shell/job_guard.h"
#include "support/report.h"
#include "support/util.h"
#include "support/util_sys.h"
#include "support/texts.h"

// Keeps the program's current data and runs the data commands that load, save, relocate and read
// back, with no window code. The current image is reached only through the finder set by
// APP_SetImageFinder. Every replacement passes through Replace, which hands the image to the host
// hooks set by APP_SetDataHost and raises an atomic generation count, so any thread can tell that
// the data changed. The command-line bodies read their arguments through the command-line module
// and report problems through APP_Error.
AppData g_appData;
AppDataMemory g_dataMemory;

namespace {

// Null until the program registers a finder; until then APP_CurrentImage reports no data.
MemImage* (*g_imageFinder)() = nullptr;
AppDataHost g_host;
// Raised by every Replace, including a replacement by no data; atomic because any thread may read
// it.
std::atomic<uint32_t> g_dataGeneration{0};

// Whether the image holds any byte from first to last (inclusive).
bool HoldsData(MemImage* image, uint64_t first, uint64_t last)
{
    // An inverted span, or a first address above 32 bits, holds nothing. A last address above 32
    // bits is clamped to 0xFFFFFFFF, since MEM_ReadBlock takes 32-bit addresses.
    if (first > last || first > 0xFFFFFFFFu) return false;
    const uint32_t high = last > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(last);
    return MEM_ReadBlock(image, static_cast<uint32_t>(first), high, 0, nullptr, nullptr, 1) != 0;
}

}   // namespace

uint32_t APP_DataGeneration() { return g_dataGeneration.load(); }

void APP_NoteNewData() { g_dataGeneration.fetch_add(1); }

MemImage* APP_CurrentImage() { return g_imageFinder ? g_imageFinder() : nullptr; }

void APP_SetImageFinder(MemImage* (*finder)()) { g_imageFinder = finder; }

int APP_DetectFileType(const char* path)
{
    // Others may read the file meanwhile, as the readers let them.
    const UtilFile f = UTIL_OpenFile(path, UTIL_OPEN_READ | UTIL_OPEN_SHARE_READ);
    // During a quiet open the failure is only remembered in openFailed and is not reported; the
    // caller stops on -1 either way.
    if (f == UTIL_INVALID_FILE) {
        if (g_appData.quietOpen)
            g_appData.openFailed = true;
        else
            APP_Error(TXT_FILE_COULD_NOT_BE_OPENED);
        return -1;
    }
    // Only the first byte decides. An empty file reads 0 bytes and falls through to binary, as
    // does any other first byte.
    char first = 0;
    const int32_t got = UTIL_ReadFile(f, &first, 1);
    UTIL_CloseFile(f);
    if (got == 1 && first == ':') return APP_FILE_HEX;
    if (got == 1 && first == 'S') return APP_FILE_MOT;
    return APP_FILE_BIN;
}

int APP_ReadDataFile(const char* path, int type, MemImage** out)
{
    *out = nullptr;
    MemImage* image = MEM_Create();
    if (!image) return 1;   // UTIL_Alloc has told the user
    char error[255] = {};
    int rc;
    switch (type) {
    case APP_FILE_HEX:
        rc = HEX_LoadFile(image, path, error, sizeof error);
        break;
    case APP_FILE_MOT:
        rc = MOT_LoadFile(image, path, error, sizeof error);
        break;
    default:
        // Any type other than hex or S-record is read as binary.
        rc = BIN_LoadFile(image, path, error, sizeof error, 0);
        break;
    }
    // On failure the reader's text is reported and the new image is freed, so *out stays null.
    if (rc != 0) {
        APP_Error(error);
        MEM_Free(image);
        return 1;
    }
    *out = image;
    return 0;
}

int APP_SaveDataFile(MemImage* image, const char* path, int type, char* errorText, uint32_t size)
{
    int rc;
    switch (type) {
    case APP_FILE_HEX:
        rc = HEX_SaveFile(image, path, errorText, size);
        break;
    case APP_FILE_MOT:
        rc = MOT_SaveFile(image, path, errorText, size);
        break;
    case APP_FILE_BIN:
        // A binary file is written from the lowest to the highest address the image holds.
        rc = BIN_SaveFile(image, path, errorText, size, MEM_GetLowestAddress(image),
                          MEM_GetHighestAddress(image));
        break;
    default:
        UTIL_CopyText(errorText, size, TXT_UNKNOWN_FILE_TYPE);
        return 1;
    }
    // Any nonzero writer result becomes 1.
    return rc == 0 ? 0 : 1;
}

bool APP_DataFits(const TargetInfo& t, MemImage* image)
{
    if (!image) return false;
    const uint64_t lowest = MEM_GetLowestAddress(image);
    const uint64_t highest = MEM_GetHighestAddress(image);
    // Inclusive ends; a range of length 0 holds nothing.
    auto inside = [&](uint32_t start, uint32_t length) {
        return length != 0 && lowest >= start && highest <= static_cast<uint64_t>(start) + length - 1;
    };
    // The simple cases come first: everything inside range 1, or, when range 2 has a length,
    // everything inside range 2.
    if (inside(t.range_start[0], t.range_length[0])) return true;
    if (t.range_length[1] == 0) return false;
    if (inside(t.range_start[1], t.range_length[1])) return true;
    // Otherwise the data may straddle both ranges, and lo and hi order them by start. Example:
    // range 1 at 0x1000 with length 0x1000, range 2 at 0x3000 with length 0x1000, data
    // 0x1800..0x3100. Then lowerEnd is 0x2000 and upperLast is 0x3FFF, so the bounds pass, and the
    // answer rests on whether the gap 0x2000..0x2FFF holds any byte.
    const int lo = t.range_start[0] <= t.range_start[1] ? 0 : 1;
    const int hi = 1 - lo;
    const uint64_t lowerEnd =
        static_cast<uint64_t>(t.range_start[lo]) + t.range_length[lo];   // first past it
    const uint64_t upperLast = static_cast<uint64_t>(t.range_start[hi]) + t.range_length[hi] - 1;
    // When the higher range starts at 0, both ranges start at 0 and there is no gap; the test also
    // keeps start - 1 from wrapping. Overlapping ranges put lowerEnd past the gap's end, which
    // HoldsData counts as empty.
    if (t.range_length[lo] == 0 || lowest < t.range_start[lo] || highest > upperLast) return false;
    // Nothing from the end of the lower range up to the start of the higher one.
    return t.range_start[hi] == 0 ||
           !HoldsData(image, lowerEnd, static_cast<uint64_t>(t.range_start[hi]) - 1);
}

uint16_t APP_ImageCrc(MemImage* image, const TargetInfo& t)
{
    return LINK_ImageCrc(image, t.range_start, t.range_length);
}

void APP_LogFileOpened(const char* path, MemImage* image)
{
    char line[400];
    std::snprintf(line, sizeof line, TXT_FILE_OPENED_LINE, path);
    ViewLog_Print(line);
    std::snprintf(line, sizeof line, TXT_NUMBER_OF_BYTES_LINE, static_cast<int>(MEM_GetByteCount(image)));
    ViewLog_Print(line);
    std::snprintf(line, sizeof line, TXT_RANGE_OF_FILE_LINE, MEM_GetLowestAddress(image),
                  MEM_GetHighestAddress(image));
    ViewLog_Print(line);
}

uint32_t APP_FileCrc()
{
    MemImage* image = APP_CurrentImage();
    // Without a connection there are no target ranges to compute over. The 0 returned then is not
    // a CRC, which is why Verify checksum also checks for an image.
    if (!LINK_IsConnected() || !image) return 0;
    TargetInfo t;
    LINK_GetTargetInfo(&t);
    // The 16-bit CRC is widened into the 32-bit result.
    const uint16_t crc = APP_ImageCrc(image, t);
    char line[64];
    std::snprintf(line, sizeof line, TXT_CRC_OF_LOADED_FILE_LINE, crc);
    ViewLog_Print(line);
    return crc;
}

void APP_SetDataHost(const AppDataHost& host) { g_host = host; }

namespace {

void Replace(MemImage* image)
{
    // Every change of the current data passes here. The host takes ownership; with no replace hook
    // the image is freed at once. The generation count rises either way.
    if (g_host.replace)
        g_host.replace(image);
    else
        MEM_Free(image);
    APP_NoteNewData();
}

void Changed()
{
    if (g_host.changed) g_host.changed();
}

void Named(const char* path)
{
    if (g_host.named) g_host.named(path);
}

void SetDataFile(const char* path, int type)
{
    UTIL_CopyText(g_appData.dataFileName, sizeof g_appData.dataFileName, path);
    g_appData.dataFileType = type;
}

}   // namespace

int APP_OpenDataFile(const char* path)
{
    const int type = APP_DetectFileType(path);
    if (type < 0) return 1;
    MemImage* image = nullptr;
    if (APP_ReadDataFile(path, type, &image) != 0) return 1;
    Replace(image);
    if (APP_CurrentImage() != image) return 1;   // the program could not show it (and freed it)
    SetDataFile(path, type);
    Named(path);
    APP_LogFileOpened(path, image);
    // The CRC is logged only while connected, since APP_FileCrc needs the target's ranges.
    if (LINK_IsConnected()) APP_FileCrc();
    return 0;
}

int APP_Relocate(int64_t offset)
{
    // A refusal (the image's lock or memory) must not pass in silence: the
    // jobs after it would program the data at its old place.
    if (MEM_Relocate(APP_CurrentImage(), static_cast<uint32_t>(offset)) != 0) {
        APP_Error("Could not relocate the data");
        return 1;
    }
    // The offset is remembered only after a success, as the value the dialogs use next.
    g_dataMemory.lastOffset = offset;
    Changed();
    return 0;
}

int APP_ReadBack(int64_t start, int64_t end)
{
    uint32_t count = 0;
    // Example: start 0x100 and end 0x1FF give a count of 256. A start equal to the end is empty
    // and refused.
    switch (APP_CheckReadBack(start, end, &count)) {
    case APP_READBACK_EMPTY:
        // The host decides whether an empty range is an error or a notice on the main window.
        if (g_host.emptyReadBackIsError)
            APP_Error(TXT_END_ADDRESS_MUST_BE_ABOVE_START);
        else
            APP_Notify(APP_GetMainWindow(), TXT_END_ADDRESS_MUST_BE_ABOVE_START, "Error", APP_MB_OK);
        return 1;
    case APP_READBACK_TOO_LARGE:
        APP_Error("Range too large to read back!");
        return 1;
    case APP_READBACK_OK:
        break;
    }
    // The range is remembered before the read, so it stays even when nothing comes back.
    g_dataMemory.readStart = start;
    g_dataMemory.readEnd = end;
    // Until what was read is shown, no other data may take its place.
    AppJobScope scope;
    Replace(nullptr);
    // What was read stays, also after a failure or a cancel.
    if (auto* image = static_cast<MemImage*>(LINK_ReadBack(1, static_cast<uint32_t>(start), count)))
        Replace(image);
    // Returns 0 even when the link returned nothing: the range was valid, and the old data was
    // already replaced by none.
    return 0;
}

void APP_CmdLineReadBack()
{
    uint32_t start = 0, end = 0;
    switch (CMDLINE_GetRange(&start, &end)) {
    case CMDLINE_FORM_READ:
        break;
    case CMDLINE_FORM_NO_SEPARATOR:
        APP_Error(TXT_SEPARATOR_HAS_TO_BE_DASH);
        return;
    default:
        return;
    }
    // An end below the start is reported here. An end equal to the start passes on to
    // APP_ReadBack, which refuses it as empty, and the list stops.
    if (end < start) {
        APP_Error(TXT_END_ADDRESS_BELOW_START);
        return;
    }
    if (APP_ReadBack(start, end) != 0) CMDLINE_Stop();
}

void APP_CmdLineRelocate()
{
    if (!APP_CurrentImage()) {
        APP_Error(TXT_NOTHING_TO_RELOCATE);
        CMDLINE_Stop();
        return;
    }
    // The offset is read as a signed 32-bit hex value and widened for APP_Relocate.
    const int32_t offset = CMDLINE_GetHexValue();
    if (CMDLINE_ValueError()) {
        CMDLINE_Stop();
        return;
    }
    // A refused relocation is reported inside APP_Relocate, and the list goes on.
    APP_Relocate(offset);
}

void APP_CmdLineSaveAs()
{
    MemImage* image = APP_CurrentImage();
    if (!image) {
        APP_Error(TXT_NOTHING_TO_SAVE);
        CMDLINE_Stop();
        return;
    }
    char name[500] = {};
    int type = 0;
    // Only a name whose type is neither .hex nor .mot is refused here; the type found is passed on
    // to the writer.
    if (CMDLINE_GetSaveName(name, sizeof name, &type) == CMDLINE_FORM_NO_FILE_TYPE) {
        APP_Error(TXT_UNKNOWN_FILETYPE_USE_HEX_OR_MOT);
        CMDLINE_Stop();
        return;
    }
    char error[200] = {};
    if (APP_SaveDataFile(image, name, type, error, sizeof error) == 0) {
        // The saved file becomes the current data file, and the host is told of the new name and
        // of the change.
        SetDataFile(name, type);
        Named(name);
        Changed();
    } else if (!error[0]) {
        UTIL_CopyText(error, sizeof error, "Could not save the data");   // a writer failed without a word
    }
    // Any text left in error is reported and stops the list.
    if (error[0]) {
        APP_Error(error);
        CMDLINE_Stop();
    }
}
