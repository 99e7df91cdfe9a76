#include "main_dialog.h"

#include <utility>

#include "byte_string.h"
#include "dialog_run.h"
#include "fpu.h"
#include "main_dialog_layout.h"
#include "scramble_state.h"

namespace {

INT_PTR PaintControlColors(HWND dialog, HDC dc, HWND control) {
    const ControlColors *colors = FindControlColors(dialog, control);
    // Without colours the platform paints the control its default way.
    if (colors == nullptr) return FALSE;
    SetTextColor(dc, colors->TextColor);
    // The background mode stays opaque, so the text cells carry the same
    // colour as the rest of the label.
    if (colors->BackBrush == nullptr) {
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
    }
    SetBkColor(dc, colors->BackColor);
    return reinterpret_cast<INT_PTR>(colors->BackBrush);
}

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

INT_PTR CALLBACK MainDialogHostProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        // Sent while the dialog is being created, before any attachment.
        // FALSE: the platform sets no focus.
        return FALSE;
    case WM_ACTIVATE:
        // Left to the platform's dialog processing, which keeps the focus
        // of the dialog's controls across activation.
        return FALSE;
    default:
        break;
    }

    const DialogWindowState *state = FindDialogState(dialog);
    const DialogCallback callback = state != nullptr ? state->Run.Callback : nullptr;
    if (callback != nullptr) {
        const std::int32_t handled = callback(dialog, message, wParam, lParam);
        if (handled != 0) return handled;
    }

    switch (message) {
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
        return PaintControlColors(dialog, reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) != SC_CLOSE) return FALSE;
        EndMainDialog(dialog, 0);
        return TRUE;
    case WM_NCDESTROY:
        ReleaseDialogState(dialog);
        return TRUE;
    default:
        return FALSE;
    }
}

void EndMainDialog(HWND dialog, std::int32_t endCode) {
    const DialogWindowState *state = FindDialogState(dialog);
    if (state == nullptr) return;
    if (state->Run.Result != nullptr) *state->Run.Result = endCode;
    const HWND owner = state->Run.Owner;
    // Whatever the handlers answer, the dialog ends.
    SendMessageW(dialog, WM_CLOSE, 0, 0);
    // The owner is enabled before the dialog goes, so that the activation
    // passes to it.
    if (owner != nullptr) EnableWindow(owner, TRUE);
    DestroyWindow(dialog);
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
