#include "dialog_run.h"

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

    // Polls on purpose, and must stay so: it never waits in the platform for
    // a message, and sleeps 1 ms whenever the queue is empty (not a
    // GetMessageW or MsgWaitForMultipleObjects loop).
    for (;;) {
        MSG msg;
        if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // A message another thread sends is delivered inside PeekMessageW
            // and may destroy the dialog without leaving anything queued. The
            // dialog's own WM_NCDESTROY releases its record, so an idle turn
            // looks for the record here rather than asking the system about
            // the window on each of the thousand turns a second.
            if (FindDialogState(dialog) == nullptr) break;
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
