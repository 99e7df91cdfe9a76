// Finding and reading another program's windows from outside: by class,
// caption and text, through the window manager of the Windows side, never
// by an X window id (a Wine virtual desktop replaces the X window that a
// top-level window first gets). A window's text is read with WindowText
// (waits.h).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

std::wstring ClassOf(HWND window);
// The visible top-level windows of one process, or of every process (0).
std::vector<HWND> VisibleWindowsOf(DWORD processId);

// A dialog box of any caption: the class the system gives every one.
bool IsDialogBox(HWND window);
// The program's main dialog: a dialog box with its caption.
bool IsMainDialog(HWND window);
// A message box (or any window) with a child that shows `text`.
bool ShowsChildText(HWND window, const std::wstring &text);
bool IsNoSupportBox(HWND window);

// The colour on screen near the bottom right corner of a control: its
// background, not its text. CLR_INVALID where the screen cannot be read.
COLORREF BackColorOnScreen(HWND control);
// Both text labels of the main dialog show their background colours: the
// dialog has been painted.
bool LabelsPainted(HWND dialog);

// The visible main dialog of any process on this desktop, or null.
HWND FindMainDialog();
// Posts the system close command, as the caption's close box sends it.
void SendSystemClose(HWND dialog);
