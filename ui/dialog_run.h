// The modal run of a dialog built with per-window state: the polling loop,
// the dialog procedure that routes messages to the run's callback and
// applies the defaults, and the end of the run. Nothing here knows the main
// dialog's controls or what its buttons do (main_dialog.cpp).
#pragma once

#include <windows.h>

#include <cstdint>

#include "dialog_window_state.h"

// The dialog procedure registered for the main dialog. It hands nearly
// every message to the callback the run attached, and applies the defaults
// for what the callback leaves (returns 0): the label colours, the end of
// the dialog on SC_CLOSE, and the release of the per-window state.
INT_PTR CALLBACK MainDialogHostProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Initialises the dialog through `callback`, attaches it, shows the dialog
// and polls its messages until the dialog no longer exists. The end code is
// written to `*result` by EndMainDialog.
void RunModal(HWND dialog, DialogCallback callback, std::int32_t *result);

// Writes the end code, lets the dialog see WM_CLOSE, and destroys it.
void EndMainDialog(HWND dialog, std::int32_t endCode);
