#include "main_dialog.h"

#include <utility>

#include "byte_string.h"
#include "dialog_run.h"
#include "fpu.h"
#include "main_dialog_layout.h"
#include "scramble_state.h"

namespace {

// The focus goes back only to the window saved by this dialog's own
// deactivation: with two dialogs, one's reactivation must not move the
// focus into the other's control.
void OnNcActivate(HWND dialog, bool active) {
    DialogWindowState *state = FindDialogState(dialog);
    if (state == nullptr) return;
    if (!active) {
        state->SavedFocus = GetFocus();
        // The platform may leave the x87 control word changed.
        RestoreFpuMode();
    } else if (state->SavedFocus != nullptr) {
        // Cleared first: SetFocus sends messages, and the record is not to
        // be held across them.
        SetFocus(std::exchange(state->SavedFocus, nullptr));
        RestoreFpuMode();
    }
}

void OnCommand(HWND dialog, WPARAM wParam) {
    const auto notifyCode = static_cast<std::uint16_t>(HIWORD(wParam));
    bool refresh = false;
    switch (LOWORD(wParam)) {
    case IDC_SCRAMBLE_BUTTON:
        refresh = OnScrambleCommand(notifyCode);
        break;
    case IDC_UNSCRAMBLE_BUTTON:
        refresh = OnUnscrambleCommand(notifyCode);
        break;
    default:
        // IDCANCEL (Esc) among them: the dialog ends only on SC_CLOSE.
        break;
    }
    if (refresh) RefreshTexts(dialog);
}

void SetLabelText(HWND dialog, int id, const ByteString &text) {
    SetWindowTextW(GetDlgItem(dialog, id), ToUtf16(text.View()).CStr());
}

}  // namespace

std::int32_t MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM /*lParam*/) {
    switch (message) {
    case WM_NCACTIVATE:
        OnNcActivate(dialog, wParam != 0);
        break;
    case WM_COMMAND:
        OnCommand(dialog, wParam);
        break;
    default:
        break;
    }
    return 0;
}

void RefreshTexts(HWND dialog) {
    SetLabelText(dialog, IDC_PLAIN_LABEL, g_scrambleState.PlainText);
    SetLabelText(dialog, IDC_SCRAMBLED_LABEL, g_scrambleState.ScrambledText);
}

std::int32_t ShowMainDialog(HWND owner) {
    std::int32_t result = 0;
    MainDialogParts parts = BuildMainDialog(owner, MainDialogHostProc);
    RunModal(parts.Dialog, MainDialogProc, &result);
    // The dialog and its controls are gone, so neither font has users left.
    if (parts.LabelFont) ReleaseFont(*parts.LabelFont);
    if (parts.ButtonFont) ReleaseFont(*parts.ButtonFont);
    return result;
}
