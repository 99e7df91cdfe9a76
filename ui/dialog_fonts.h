// The fonts that a dialog's controls share, and their lifetime: a font's
// record outlives the dialogs that use it, its platform object is made
// when a control first gets the font and deleted once none uses it. Which
// control uses which font is the dialogs' records' to know
// (dialog_window_state.h).
#pragma once

#include <windows.h>

#include <memory>

// A font that the dialog's controls share. Its platform object is made the
// first time the font is given to a control; Users counts the controls that
// use it now. Whoever owns the record deletes the object (ReleaseFont) once
// the dialogs that use it are destroyed. A record destroyed sooner gives the
// controls that still use it back to their dialog's font, so that no dialog
// keeps its address, and deletes the object then.
struct DialogFont {
    int Points = 0;
    LOGFONTW LogFont{};
    HFONT Object = nullptr;
    int Users = 0;

    DialogFont() = default;
    DialogFont(const DialogFont &) = delete;
    DialogFont &operator=(const DialogFont &) = delete;
    ~DialogFont();
};

// Deletes the font's object unless a control still uses it.
void ReleaseFont(DialogFont &font);

// One font's record, on the heap so that its address holds however its
// owner moves (controls note the font by address). Made with
// new (std::nothrow): null when no memory could be had, and the font is
// then left out, its controls keeping the dialog font.
using OwnedFont = std::unique_ptr<DialogFont>;
