#pragma once
// Resource and control ids of the launcher, shared by resources/ignis.rc and
// the code. Only #defines: windres reads this file too. The glyph bitmaps are
// named resources (BBOK, BBYES, ...), named by the message dialog's button table.
#define IDI_IGNIS 1   // program and window icon

// Main form controls, in tab order (labels last: they take no focus).
#define IDC_BOK 101
#define IDC_BCLOSE 102
#define IDC_RICHEDIT1 103
#define IDC_CBSELCOM 104
#define IDC_LSELCOM 105
#define IDC_LABEL1 106

// Message dialog controls; its buttons are IDC_MBTN_BASE + the flag bit (8 to 30).
#define IDC_TEXTDISP 201
#define IDC_INPUTEDIT 202
#define IDC_MBTN_BASE 300
