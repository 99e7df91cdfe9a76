#include "dialog_window_state.h"

#include <algorithm>
#include <memory>

namespace {

// Every live dialog's record. Records are held by pointer so that the ones
// handed out stay put while others come and go.
std::vector<std::unique_ptr<DialogWindowState>> g_dialogs;

ControlState *FindControl(HWND dialog, HWND control) {
    DialogWindowState *state = FindDialogState(dialog);
    if (state == nullptr || control == nullptr) return nullptr;
    for (ControlState &c : state->Controls) {
        if (c.Control == control) return &c;
    }
    return nullptr;
}

ControlState *FindOrAddControl(HWND dialog, HWND control) {
    if (ControlState *c = FindControl(dialog, control)) return c;
    DialogWindowState *state = FindDialogState(dialog);
    if (state == nullptr || control == nullptr) return nullptr;
    state->Controls.push_back(ControlState{control, false, ControlColors{}, nullptr});
    return &state->Controls.back();
}

bool BrushInUse(HBRUSH brush) {
    for (const auto &state : g_dialogs) {
        for (const ControlState &c : state->Controls) {
            if (c.HasColors && c.Colors.BackBrush == brush) return true;
        }
    }
    return false;
}

// Takes the control's brush from it, and deletes the brush when no other
// control of a live dialog holds it.
void DropBrush(ControlState &c) {
    HBRUSH brush = c.Colors.BackBrush;
    c.Colors.BackBrush = nullptr;
    if (brush != nullptr && !BrushInUse(brush)) DeleteObject(brush);
}

// A brush of `backColor` that some control of a live dialog holds.
HBRUSH SharedBrush(COLORREF backColor) {
    for (const auto &state : g_dialogs) {
        for (const ControlState &c : state->Controls) {
            if (c.HasColors && c.Colors.BackBrush != nullptr && c.Colors.BackColor == backColor) {
                return c.Colors.BackBrush;
            }
        }
    }
    return nullptr;
}

}  // namespace

DialogFont::~DialogFont() { ReleaseFont(*this); }

void ReleaseFont(DialogFont &font) {
    if (font.Object == nullptr || font.Users != 0) return;
    DeleteObject(font.Object);
    font.Object = nullptr;
}

DialogWindowState *AttachDialogState(HWND dialog, HWND owner, int showCommand) {
    if (dialog == nullptr) return nullptr;
    if (DialogWindowState *existing = FindDialogState(dialog)) return existing;
    auto state = std::make_unique<DialogWindowState>();
    state->Dialog = dialog;
    state->Run = DialogRunState{nullptr, nullptr, owner, showCommand};
    g_dialogs.push_back(std::move(state));
    return g_dialogs.back().get();
}

DialogWindowState *FindDialogState(HWND dialog) {
    if (dialog == nullptr) return nullptr;
    for (const auto &state : g_dialogs) {
        if (state->Dialog == dialog) return state.get();
    }
    return nullptr;
}

void SetControlColors(HWND dialog, HWND control, COLORREF textColor, COLORREF backColor) {
    ControlState *c = FindOrAddControl(dialog, control);
    if (c == nullptr) return;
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
    if (c->Font != nullptr) --c->Font->Users;
    c->Font = font;
    if (font != nullptr) ++font->Users;
}

DialogFont *FindControlFont(HWND dialog, HWND control) {
    ControlState *c = FindControl(dialog, control);
    return c != nullptr ? c->Font : nullptr;
}

void ReleaseDialogState(HWND dialog) {
    DialogWindowState *state = FindDialogState(dialog);
    if (state == nullptr) return;
    for (ControlState &c : state->Controls) {
        if (c.Font != nullptr) --c.Font->Users;
        c.Font = nullptr;
        if (c.HasColors) DropBrush(c);
    }
    g_dialogs.erase(std::find_if(g_dialogs.begin(), g_dialogs.end(),
                                 [state](const auto &p) { return p.get() == state; }));
}
