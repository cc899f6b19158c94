#pragma once
// The data commands' logic that needs no window: the type of a data file,
// reading and writing it, whether the data fits the target, the CRC of the
// loaded data as the bootloader computes it, and the read back (the checks of
// its values and of a file name's type are data_values.h).
#include <cstdint>

#include "data/mem_image.h"
#include "link/link_types.h"
#include "shell/app_data.h"
#include "shell/data_values.h"

// APP_FILE_* by the file's first byte (':' Intel HEX, 'S' S-record, else
// binary; an empty file counts as binary). -1 when it cannot be opened:
// reported as "File could not be opened", or only remembered in
// g_appData.openFailed during the quiet open of start-up.
int APP_DetectFileType(const char* path);

// Reads `path` as `type` into a new image. 0 with *out set; 1 after the
// reader's error text was reported (the new image is freed).
int APP_ReadDataFile(const char* path, int type, MemImage** out);

// Writes `image` as `type`: 0 saved, 1 failed with the error text filled
// ("Unknown file type" for a type that is none of the three).
int APP_SaveDataFile(MemImage* image, const char* path, int type, char* errorText, uint32_t size);

// Whether the image lies inside application range 1, inside range 2, or
// inside the span of both with nothing in the gap between them.
bool APP_DataFits(const TargetInfo& target, MemImage* image);

// The CRC-16 the bootloader reports for its application ranges, computed
// over the image: range 1, then range 2 when its length is not 0, every
// address in order, an address without data counting as erased (0xFF).
uint16_t APP_ImageCrc(MemImage* image, const TargetInfo& target);

// "CRC of loaded file": 0 and nothing logged when no target is connected or
// no data is loaded; else the CRC of the current image, which is logged.
// The log's three lines of a data file just read: its name, byte count and range.
void APP_LogFileOpened(const char* path, MemImage* image);
uint32_t APP_FileCrc();

// Counts the times the current data was replaced (any thread may read it).
// The link worker's connect report carries the count it saw: the CRC is then
// logged only for data loaded at the connect, as an open after the connect
// logs the CRC of its own data.
uint32_t APP_DataGeneration();
void APP_NoteNewData();

// What the program does with its current data: the loader's hex dump view
// and recent list, a plain holder in the native flasher. Set at start-up.
struct AppDataHost {
    // The new current data, owned from now on (the old data is freed); null: none.
    void (*replace)(MemImage* image) = nullptr;
    // The current image changed behind its view (relocated, saved).
    void (*changed)() = nullptr;
    // The current data has this file name now (a title, the recent list).
    void (*named)(const char* path) = nullptr;
    // A read back of an empty range: an error instead of the loader's notice.
    bool emptyReadBackIsError = false;
};
void APP_SetDataHost(const AppDataHost& host);

// Values the data commands remember for their dialogs (process lifetime).
struct AppDataMemory {
    int64_t lastOffset = 0;
    int64_t deleteStart = 0, deleteEnd = 0;
    int64_t readStart = -1, readEnd = -1;   // -1: nothing read back yet
};
extern AppDataMemory g_dataMemory;

// Opens a data file as the current data: the type by its first byte, the
// file read into a new image, the three log lines, and the CRC when a target
// is connected. 0 opened; 1 failed (reported, the data before stays).
int APP_OpenDataFile(const char* path);
// Relocates the current data. 0 done, 1 refused (reported).
int APP_Relocate(int64_t offset);
// Reads start..end back from the target as the new current data. 0 done;
// 1 nothing read (an empty range is a notice, a too large one an error).
int APP_ReadBack(int64_t start, int64_t end);
// The command-line bodies: read back <start>-<end> (640), relocate <offset>
// (641), save as <name>.hex|.mot (642); they read their argument with the
// command-line module's readers.
void APP_CmdLineReadBack();
void APP_CmdLineRelocate();
void APP_CmdLineSaveAs();
