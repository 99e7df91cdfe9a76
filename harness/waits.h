// The hang bound and what waits on another program within it: polling for
// a condition, and messages sent to the program's windows (its texts read
// among them). The driver (child_program.h, dialogs.h) builds on these, and
// the in-process tests use them without it.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

// How long a wait for a window, a message's answer or a program's end may
// take before it counts as a hang: 60 s unless set, far beyond what a busy
// machine needs; the demo driver sets the bound it is given.
DWORD HangMs();
void SetHangMs(DWORD ms);

// Polls `done` until it holds or HangMs() passes; false means a hang.
bool WaitUntil(const std::function<bool()> &done, DWORD pollMs = 20);

// SendMessageTimeoutW with SMTO_NORMAL, bounded by HangMs(): it waits as
// long as a slow program takes to answer (SMTO_ABORTIFHUNG would give up as
// soon as the system calls the program hung, after a few seconds without
// reading its queue). False when no answer came within the bound, or the
// window is gone.
bool SendWithinHangBound(HWND window, UINT message, WPARAM wParam, LPARAM lParam, DWORD_PTR *result = nullptr);

// A window's text (WM_GETTEXT within the hang bound: the window may belong
// to a program that hangs). False, with `text` empty, when no answer came.
bool ReadWindowText(HWND window, std::wstring &text);
// The same, empty when no answer came.
std::wstring WindowText(HWND window);
