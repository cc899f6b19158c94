#pragma once
// The shell's current data and project: the part of its process-wide state
// that needs no window. GUI thread only.
//
// Data is loaded exactly when a hex dump view exists; the view owns the image
// it shows. The shell asks for that image each time (APP_CurrentImage), so it
// never holds an image that a closed view has freed.
#include <cstdint>

#include "data/mem_image.h"

constexpr int APP_PATH_SIZE = 260;

enum AppFileType {
    APP_FILE_HEX = 1,   // Intel HEX
    APP_FILE_MOT = 2,   // Motorola S-record
    APP_FILE_BIN = 3,   // binary
};

struct AppData {
    char dataFileName[APP_PATH_SIZE] = {};   // empty when none
    int dataFileType = 0;                    // AppFileType
    char projectFileName[APP_PATH_SIZE] = {};
    // The last project, refused at start-up (held by another program, say):
    // the session runs without a project, and this name stays the last
    // project until another one becomes current.
    char keptProjectFileName[APP_PATH_SIZE] = {};
    bool quietOpen = false;    // start-up opens the last project: a missing data file is remembered
    bool openFailed = false;   // a data file could not be opened during the quiet open
    bool exiting = false;      // the main window is gone: the wait for a target ends
};
extern AppData g_appData;

// The image of the hex dump view, or null when no data is loaded. The
// program registers the finder that looks for the view at start-up; the
// native tests register their own.
MemImage* APP_CurrentImage();
void APP_SetImageFinder(MemImage* (*finder)());
