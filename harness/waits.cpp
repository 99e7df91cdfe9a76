/*
 * Keeps one process-wide hang bound, which both the polling loop and the message sends read afresh
 * through HangMs().
 */
#include "waits.h"

namespace {

DWORD g_hangMs = 60 * 1000;

}  // namespace

DWORD HangMs() { return g_hangMs; }

void SetHangMs(DWORD ms) { g_hangMs = ms; }

bool WaitUntil(const std::function<bool()> &done, DWORD pollMs) {
    const DWORD start = GetTickCount();
    // Unsigned difference: right across the tick count's wrap.
    while (GetTickCount() - start < HangMs()) {
        if (done()) return true;
        Sleep(pollMs);
    }
    // A last look, as the condition may have come true during the final Sleep; with a bound of 0
    // it is the only one.
    return done();
}

bool SendWithinHangBound(HWND window, UINT message, WPARAM wParam, LPARAM lParam, DWORD_PTR *result) {
    return SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL, HangMs(), result) != 0;
}

bool ReadWindowText(HWND window, std::wstring &text) {
    wchar_t buffer[512] = {};
    // The 512 includes the terminator, so longer texts arrive cut to 511 characters.
    const bool answered = SendWithinHangBound(window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(buffer));
    text = answered ? buffer : L"";
    return answered;
}

std::wstring WindowText(HWND window) {
    std::wstring text;
    ReadWindowText(window, text);
    return text;
}
