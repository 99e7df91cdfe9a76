#include "main_dialog.h"

#include "byte_string.h"
#include "dialog_run.h"
#include "fpu.h"
#include "main_dialog_layout.h"
#include "scramble_state.h"

HWND g_SavedFocus;

namespace {

void OnNcActivate(bool active) {
    if (!active) {
        g_SavedFocus = GetFocus();
        // The platform may leave the x87 control word changed.
        RestoreFpuMode();
    } else if (g_SavedFocus != nullptr) {
        SetFocus(g_SavedFocus);
        RestoreFpuMode();
        g_SavedFocus = nullptr;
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
        OnNcActivate(wParam != 0);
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
    SetLabelText(dialog, IDC_PLAIN_LABEL, g_ScrambleState.PlainText);
    SetLabelText(dialog, IDC_SCRAMBLED_LABEL, g_ScrambleState.ScrambledText);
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
