// What the program keeps with each of its dialogs while the dialog exists:
// the run's attachment, and per control its colours and its font. One record
// per dialog, found by the dialog's window handle, owned here and discarded
// when the dialog is destroyed (ReleaseDialogState, from WM_NCDESTROY). The
// brushes belong to the records; the fonts to whoever made them
// (dialog_fonts.h).
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

struct DialogFont;  // dialog_fonts.h

// The colours a coloured control is painted with. A null BackBrush means
// the brush could not be made: the control is painted on COLOR_BTNFACE.
struct ControlColors {
    COLORREF TextColor;
    COLORREF BackColor;
    HBRUSH BackBrush;
};

// The program's handler for a dialog's messages; 0 leaves a message to the
// defaults of the dialog procedure.
using DialogCallback = std::int32_t (*)(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

struct DialogRunState {
    DialogCallback Callback;  // null until the run attaches it
    std::int32_t *Result;     // where the end code goes
    HWND Owner;
    int ShowCommand;
};

struct ControlState {
    HWND Control;
    bool HasColors;
    ControlColors Colors;
    DialogFont *Font;  // null while the control keeps the dialog font
};

// Fixed room, so that keeping the records allocates nothing: a dialog of
// the program has six controls. Each dialog has a record of its own (its
// saved focus, its controls' colours and fonts), and several dialogs may
// live at once, the tests' among them; a dialog that finds no free record
// is not made.
constexpr std::size_t kMaxDialogControls = 16;
constexpr std::size_t kMaxDialogs = 8;

struct DialogWindowState {
    HWND Dialog;  // null: a free record
    DialogRunState Run;
    // The window that had the keyboard focus when this dialog was last
    // deactivated; null at first and once the focus has gone back to it.
    HWND SavedFocus;
    ControlState Controls[kMaxDialogControls];
    std::size_t ControlCount;
};

// Makes the record of a new dialog. Null for a null dialog, or when every
// record is in use.
DialogWindowState *AttachDialogState(HWND dialog, HWND owner, int showCommand);
// Null when the dialog has no record (never made, or already destroyed).
// The pointer stays valid until the dialog's record is released; do not
// hold it across calls that may destroy the dialog.
DialogWindowState *FindDialogState(HWND dialog);

// Gives a control of the dialog its colours. The brush is shared with any
// control, of any dialog, that already has one of the same back colour.
void SetControlColors(HWND dialog, HWND control, COLORREF textColor, COLORREF backColor);
// Null for a control without colours.
ControlColors *FindControlColors(HWND dialog, HWND control);

// Notes `font` as the control's font: the font gains a user, and the one
// the control used before, if any, loses one.
void NoteControlFont(HWND dialog, HWND control, DialogFont *font);
DialogFont *FindControlFont(HWND dialog, HWND control);
// Ends every control's use of `font`, in every live dialog, giving each
// control its dialog's own font back first, so that the font's object can
// be deleted.
void ForgetFont(DialogFont &font);

// Ends every control's use of its font, deletes the brushes that no control
// of a live dialog still shares, and discards the dialog's record.
void ReleaseDialogState(HWND dialog);
