#pragma once
// Resource and command ids of the loader, shared by its resource script
// (resources/tamrin.rc) and its code. Plain defines: windres reads this file.

// -- resources ----------------------------------------------------------------
#define IDB_ABOUT 1         // About box picture, 140 x 66
#define IDB_BACKGROUND 2    // MDI client background, 209 x 98
#define IDI_TAMRIN 5        // program, frame and view icon
#define IDA_MAINACCEL 400   // accelerator table
#define IDM_MAINMENU 500    // menu bar
#define IDD_BLANK 30        // empty dialog template, filled at run time
#define IDD_INFO 31         // empty template of the info box and the option pages

// -- menu commands --------------------------------------------------------------
#define IDM_WINDOW_CASCADE 50
#define IDM_WINDOW_TILE_HORZ 51
#define IDM_WINDOW_TILE_VERT 52
#define IDM_FIRST_MDI_CHILD 53   // the MDI client numbers its views' window-menu items from here

#define IDM_FILE_OPEN 520
#define IDM_FILE_SAVE 521
#define IDM_FILE_SAVE_AS 522
#define IDM_PROJECT_OPEN 523
#define IDM_PROJECT_SAVE 524
#define IDM_PROJECT_SAVE_AS 525
#define IDM_EXIT 526

#define IDM_EDIT_RELOCATE 540
#define IDM_EDIT_DELETE_RANGE 541

#define IDM_VIEW_HEX 560
#define IDM_VIEW_PROJECT 561
#define IDM_VIEW_TARGET 562
#define IDM_VIEW_LOG 563

#define IDM_TARGET_CHECK_BLANK 580
#define IDM_TARGET_GET_CRC 581
#define IDM_TARGET_VERIFY_LOADED 582
#define IDM_TARGET_VERIFY_ALL 583
#define IDM_TARGET_VERIFY_CRC 584
#define IDM_TARGET_CLEAR 585
#define IDM_TARGET_PROGRAM 586
#define IDM_TARGET_MAKE_VALID 587
#define IDM_TARGET_AUTO 588
#define IDM_TARGET_START_APP 589
#define IDM_TARGET_READ_BACK 590

#define IDM_OPTIONS 600
#define IDM_ABOUT 620

// Queued only by the command line; no menu item, no key.
#define IDM_CMD_READ_BACK 640
#define IDM_CMD_RELOCATE 641
#define IDM_CMD_SAVE_AS 642

// The recent lists: entry k of a list has the command id first + k.
#define IDM_RECENT_FILE_FIRST 700
#define IDM_RECENT_FILE_LAST 799
#define IDM_RECENT_PROJECT_FIRST 800
#define IDM_RECENT_PROJECT_LAST 899
