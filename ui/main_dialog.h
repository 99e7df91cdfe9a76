// The main dialog, run modally: the program's whole user interface, and the
// program's own handling of its messages.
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

// Shows PlainText and ScrambledText in the two labels.
void RefreshTexts(HWND dialog);
