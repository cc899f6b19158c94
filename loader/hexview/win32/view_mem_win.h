#pragma once
// The hex dump view: the MDI child "ViewMem_FrameClass" that shows a source
// (the memory image) and edits it. The view owns its source once attached
// and frees it through slot 13 when it closes. GUI thread only.
#include <windows.h>

#include <cstdint>

#include "data/mem_image.h"

constexpr char VIEWMEM_CLASS_NAME[] = "ViewMem_FrameClass";

// Creates the view as an MDI child of `mdiClient` at `rect` (MDI client
// coordinates; default place and size without one), gives it the focus and
// returns it; null on failure or after the program's exit handlers ran.
HWND ViewMem_Create(HWND mdiClient, const RECT* rect, const char* caption);
// Attaches the source; from now on the view owns `context`. 0, or -1 when
// `view` is no hex dump view.
int ViewMem_SetSource(HWND view, void* context, const ViewMemSource* table);
// The second part of the title; null or "" for none. 0 or -1.
int ViewMem_SetFileName(HWND view, const char* name);
// After the source changed behind the view (deleted range, relocated,
// saved): reads it again and redraws. 0 or -1.
int ViewMem_Refresh(HWND view);
// Unit size 1, 2 or 4, when the source can read it. 0 or -1.
int ViewMem_SetUnitSize(HWND view, uint32_t size);
// The context attached with ViewMem_SetSource (the image the view shows),
// or null. It lives as long as the view: a caller that needs the current
// image asks the view found by its class instead of keeping the pointer.
void* ViewMem_GetContext(HWND view);

// What the user is about to do to a view's source.
enum ViewMemChange {
    VIEWMEM_CHANGE_CLOSE = 0,   // close the view, which frees the source
    VIEWMEM_CHANGE_EDIT = 1,    // type or revert a byte
};
// The program may keep the user from freeing or changing a source for a
// while (a target job reads it): `guard` is asked before a close of the view
// (WM_CLOSE) frees the source and before typing changes it, and 0 refuses;
// the guard tells the user why. Null allows everything (the default). The
// view's destruction without a close still frees its source.
using ViewMemGuard = int (*)(HWND view, int change);
void ViewMem_SetGuard(ViewMemGuard guard);
