// The modal run of the main dialog and its message handling.
#pragma once

#include <windows.h>

#include <cstdint>

#include "dialog_window_state.h"

// The dialog procedure registered for the main dialog. It hands nearly
// every message to the callback the run attached, and applies the defaults
// for what the callback leaves (returns 0): the label colours, the end of
// the dialog on SC_CLOSE, and the release of the per-window state.
INT_PTR CALLBACK MainDialogHostProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The program's own handling: button commands and the focus across
// deactivation. Returns 0 for every message.
std::int32_t MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Initialises the dialog through `callback`, attaches it, shows the dialog
// and polls its messages until the dialog no longer exists. The end code is
// written to `*result` by EndMainDialog.
void RunModal(HWND dialog, DialogCallback callback, std::int32_t *result);

// Writes the end code, lets the dialog see WM_CLOSE, and destroys it.
void EndMainDialog(HWND dialog, std::int32_t endCode);

// Shows PlainText and ScrambledText in the two labels.
void RefreshTexts(HWND dialog);
