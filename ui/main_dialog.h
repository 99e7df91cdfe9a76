// The main dialog, run modally. The program's whole user interface.
#pragma once

#include <windows.h>

#include <cstdint>

// Builds the dialog (hidden), shows it, runs it until it is destroyed,
// deletes its two fonts and returns the end code, which is 0 on every path.
// `owner` may be null: the dialog then belongs to no window.
std::int32_t ShowMainDialog(HWND owner);

// The window that had the keyboard focus when the dialog was last
// deactivated; null at start and once the focus has gone back to it.
// Process-wide, zeroed at start-up.
extern HWND g_SavedFocus;
