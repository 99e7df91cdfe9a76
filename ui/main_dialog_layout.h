// The main dialog as it is built: the window, hidden, with its six controls,
// the colours of the two text labels and the two bold fonts.
#pragma once

#include <windows.h>

#include "dialog_fonts.h"
#include "dialog_template.h"
#include "dialog_window_state.h"
#include "program_names.h"

struct MainDialogParts {
    // Null when the dialog could not be created, or could not be given its
    // per-window record (it is then destroyed at once).
    HWND Dialog;
    // Owned by the caller, who deletes them once the dialog is destroyed.
    // Held by pointer: the dialog's controls note them by address.
    OwnedFont LabelFont;   // 8 points
    OwnedFont ButtonFont;  // 12 points
};

// Creates the dialog hidden, with `proc` as its dialog procedure, and
// attaches its per-window state (owner, show command, colours, fonts).
MainDialogParts BuildMainDialog(HWND owner, DLGPROC proc);

// The template the dialog is created from.
DialogTemplate MainDialogTemplate();

// -(points * logPixelsY / 72), rounded to the nearest integer, exact halves
// to the even neighbour.
LONG FontHeight(int points, int logPixelsY);
