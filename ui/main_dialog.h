// The main dialog, run modally: the program's whole user interface. Its
// dialog procedure with the defaults it applies, the program's own handling
// of its messages, and its end.
#pragma once

#include <windows.h>

#include <cstdint>

// Builds the dialog (hidden), shows it, runs it until it is destroyed,
// deletes its two fonts and returns the end code, which is 0 on every path.
// `owner` may be null: the dialog then belongs to no window.
std::int32_t ShowMainDialog(HWND owner);

// The callback the run attaches: button commands, and the focus across
// deactivation, kept with the dialog it belongs to. Returns 0 for every
// message.
std::int32_t MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The dialog procedure registered for the main dialog. It hands nearly
// every message to the callback the run attached, and applies the defaults
// for what the callback leaves (returns 0): the label colours, the end of
// the dialog on SC_CLOSE, and the release of the per-window state.
INT_PTR CALLBACK MainDialogHostProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Writes the end code, lets the dialog see WM_CLOSE, and destroys it.
void EndMainDialog(HWND dialog, std::int32_t endCode);

// Shows PlainText and ScrambledText in the two labels.
void RefreshTexts(HWND dialog);
