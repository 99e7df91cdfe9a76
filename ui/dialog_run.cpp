#include "dialog_run.h"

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

}  // namespace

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

void RunModal(HWND dialog, DialogCallback callback, std::int32_t *result) {
    // Allowed while the dialog is hidden, so it comes up in front when shown.
    SetForegroundWindow(dialog);
    callback(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(dialog), 0);
    RECT client{};
    GetClientRect(dialog, &client);
    callback(dialog, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));

    DialogWindowState *state = FindDialogState(dialog);
    if (state == nullptr) return;
    state->Run.Callback = callback;
    state->Run.Result = result;
    const HWND owner = state->Run.Owner;
    const int showCommand = state->Run.ShowCommand;
    const bool idleMessages = (GetWindowLongPtrW(dialog, GWL_STYLE) & DS_NOIDLEMSG) == 0;

    if (owner != nullptr) {
        SendMessageW(owner, WM_CANCELMODE, 0, 0);
        EnableWindow(owner, FALSE);
    }
    ShowWindow(dialog, showCommand);

    for (;;) {
        MSG msg;
        if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // A message another thread sends is delivered inside PeekMessageW
            // and may destroy the dialog without leaving anything queued.
            if (!IsWindow(dialog)) break;
            if (owner != nullptr && idleMessages) {
                SendMessageW(owner, WM_ENTERIDLE, MSGF_DIALOGBOX, reinterpret_cast<LPARAM>(dialog));
            }
            Sleep(1);
            continue;
        }
        // WM_QUIT included: only the dialog's destruction ends the run.
        if (!IsWindow(dialog) || !IsDialogMessageW(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (!IsWindow(dialog)) break;
    }

    if (owner != nullptr) SetFocus(owner);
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
