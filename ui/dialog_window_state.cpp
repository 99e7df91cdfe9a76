/*
 * Keeps per-dialog records in a fixed table and looks them up by linear search on window handles.
 * A record is claimed by AttachDialogState, gathers control entries as colours and fonts are set,
 * and is cleared by ReleaseDialogState. Setting a colour or font on a dialog that has no record
 * does nothing, so attaching comes first. Brushes carry no count: whether one is still shared is
 * found by scanning the whole table. Fonts do carry one, in Users, which must match the entries
 * pointing at them.
 */
#include "dialog_window_state.h"

#include "dialog_fonts.h"

namespace {

// Every live dialog's record; a record with a null Dialog is free. Records
// stay put while others come and go, so the pointers handed out hold.
DialogWindowState g_dialogs[kMaxDialogs];

ControlState *FindControl(HWND dialog, HWND control) {
    DialogWindowState *state = FindDialogState(dialog);
    if (state == nullptr || control == nullptr) return nullptr;
    for (std::size_t i = 0; i < state->ControlCount; ++i) {
        if (state->Controls[i].Control == control) return &state->Controls[i];
    }
    return nullptr;
}

// Entries are only appended, never removed singly, so the first ControlCount slots stay dense and
// a returned pointer keeps its place until the record is released. Null also when all 16 entries
// are taken.
ControlState *FindOrAddControl(HWND dialog, HWND control) {
    if (ControlState *c = FindControl(dialog, control)) return c;
    DialogWindowState *state = FindDialogState(dialog);
    if (state == nullptr || control == nullptr || state->ControlCount == kMaxDialogControls) {
        return nullptr;
    }
    ControlState &c = state->Controls[state->ControlCount++];
    c = ControlState{control, false, ControlColors{}, nullptr};
    return &c;
}

bool BrushInUse(HBRUSH brush) {
    for (const DialogWindowState &state : g_dialogs) {
        for (std::size_t i = 0; i < state.ControlCount; ++i) {
            const ControlState &c = state.Controls[i];
            if (c.HasColors && c.Colors.BackBrush == brush) return true;
        }
    }
    return false;
}

// Takes the control's brush from it, and deletes the brush when no other
// control of a live dialog holds it.
void DropBrush(ControlState &c) {
    // The field is cleared before the scan; otherwise this control would count as a holder itself
    // and the brush would never be deleted.
    HBRUSH brush = c.Colors.BackBrush;
    c.Colors.BackBrush = nullptr;
    if (brush != nullptr && !BrushInUse(brush)) DeleteObject(brush);
}

// A brush of `backColor` that some control of a live dialog holds.
HBRUSH SharedBrush(COLORREF backColor) {
    for (const DialogWindowState &state : g_dialogs) {
        for (std::size_t i = 0; i < state.ControlCount; ++i) {
            const ControlState &c = state.Controls[i];
            // An entry whose brush could not be made stores back colour 0, so without the null
            // test it would match a request for black and hide a real black brush further on.
            if (c.HasColors && c.Colors.BackBrush != nullptr && c.Colors.BackColor == backColor) {
                return c.Colors.BackBrush;
            }
        }
    }
    return nullptr;
}

}  // namespace

DialogWindowState *AttachDialogState(HWND dialog, HWND owner, int showCommand) {
    if (dialog == nullptr) return nullptr;
    // A second attach returns the record as it stands; the new owner and show command are ignored.
    if (DialogWindowState *existing = FindDialogState(dialog)) return existing;
    for (DialogWindowState &state : g_dialogs) {
        if (state.Dialog != nullptr) continue;
        state.Dialog = dialog;
        state.Run = DialogRunState{nullptr, nullptr, owner, showCommand};
        state.SavedFocus = nullptr;
        state.ControlCount = 0;
        return &state;
    }
    return nullptr;
}

DialogWindowState *FindDialogState(HWND dialog) {
    // Free records have a null Dialog, so a null handle would otherwise match one of them.
    if (dialog == nullptr) return nullptr;
    for (DialogWindowState &state : g_dialogs) {
        if (state.Dialog == dialog) return &state;
    }
    return nullptr;
}

void SetControlColors(HWND dialog, HWND control, COLORREF textColor, COLORREF backColor) {
    ControlState *c = FindOrAddControl(dialog, control);
    if (c == nullptr) return;
    // The old brush goes first. HasColors stays true meanwhile, but the null BackBrush keeps this
    // entry out of the search below.
    if (c->HasColors) DropBrush(*c);
    HBRUSH brush = SharedBrush(backColor);
    if (brush == nullptr) brush = CreateSolidBrush(backColor);
    c->HasColors = true;
    // Without a brush there is no back colour either: the control is painted
    // on the system's button face.
    c->Colors = ControlColors{textColor, brush != nullptr ? backColor : 0, brush};
}

ControlColors *FindControlColors(HWND dialog, HWND control) {
    ControlState *c = FindControl(dialog, control);
    return c != nullptr && c->HasColors ? &c->Colors : nullptr;
}

void NoteControlFont(HWND dialog, HWND control, DialogFont *font) {
    ControlState *c = FindOrAddControl(dialog, control);
    if (c == nullptr) return;
    // Noting the same font again leaves its count unchanged: 1 drops to 0, then returns to 1.
    if (c->Font != nullptr) --c->Font->Users;
    c->Font = font;
    if (font != nullptr) ++font->Users;
}

DialogFont *FindControlFont(HWND dialog, HWND control) {
    ControlState *c = FindControl(dialog, control);
    return c != nullptr ? c->Font : nullptr;
}

void ForgetFont(DialogFont &font) {
    for (DialogWindowState &state : g_dialogs) {
        for (std::size_t i = 0; i < state.ControlCount; ++i) {
            ControlState &c = state.Controls[i];
            if (c.Font != &font) continue;
            // A null answer means the dialog uses the system font, and WM_SETFONT takes null in
            // the same sense.
            const WPARAM dialogFont = static_cast<WPARAM>(SendMessageW(state.Dialog, WM_GETFONT, 0, 0));
            SendMessageW(c.Control, WM_SETFONT, dialogFont, TRUE);
            c.Font = nullptr;
            --font.Users;
        }
    }
}

void ReleaseDialogState(HWND dialog) {
    DialogWindowState *state = FindDialogState(dialog);
    if (state == nullptr) return;
    for (std::size_t i = 0; i < state->ControlCount; ++i) {
        ControlState &c = state->Controls[i];
        if (c.Font != nullptr) --c.Font->Users;
        c.Font = nullptr;
        // With two controls sharing a brush, the first pass leaves it because the second still
        // holds it, and the second pass deletes it.
        if (c.HasColors) DropBrush(c);
    }
    *state = DialogWindowState{};
}
