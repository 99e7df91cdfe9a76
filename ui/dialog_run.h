// The modal run of a dialog built with per-window state: it attaches the
// program's callback, shows the dialog and polls its messages until the
// dialog no longer exists. Nothing here knows a dialog's controls or what
// its buttons do, nor how it ends (main_dialog.cpp).
#pragma once

#include <windows.h>

#include <cstdint>

#include "dialog_window_state.h"

// Initialises the dialog through `callback`, attaches it, shows the dialog
// and polls its messages until the dialog no longer exists. Whatever ends
// the dialog writes the end code to `*result` (EndMainDialog, for the main
// dialog). The dialog's procedure releases its record on WM_NCDESTROY
// (ReleaseDialogState, as MainDialogHostProc does): that is how the run
// learns, between messages, that the dialog is gone.
void RunModal(HWND dialog, DialogCallback callback, std::int32_t *result);
