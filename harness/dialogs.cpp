/*
 * Finds another program's top-level windows by enumerating them, and recognises them by class,
 * caption, child text or colour on screen. The enumeration gathers the visible windows first and
 * the tests run on that list afterwards, so a window may have closed by the time it is tested.
 */
#include "dialogs.h"

#include "program_names.h"
#include "waits.h"
#include "utf8.h"

namespace {

struct WindowSearch {
    DWORD processId;  // 0: any process
    std::vector<HWND> found;
};

BOOL CALLBACK CollectVisibleWindow(HWND window, LPARAM search) {
    auto *s = reinterpret_cast<WindowSearch *>(search);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if ((s->processId == 0 || owner == s->processId) && IsWindowVisible(window)) s->found.push_back(window);
    // TRUE keeps EnumWindows going; FALSE would end it at this window.
    return TRUE;
}

}  // namespace

std::wstring ClassOf(HWND window) {
    wchar_t buffer[64] = {};
    GetClassNameW(window, buffer, 64);
    return buffer;
}

std::vector<HWND> VisibleWindowsOf(DWORD processId) {
    WindowSearch search{processId, {}};
    EnumWindows(CollectVisibleWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool IsDialogBox(HWND window) { return ClassOf(window) == L"#32770"; }

bool IsMainDialog(HWND window) { return IsDialogBox(window) && WindowText(window) == Wide(kMainDialogCaption); }

bool ShowsChildText(HWND window, const std::wstring &text) {
    // Walks the direct children only, not their descendants.
    for (HWND c = GetWindow(window, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT))
        if (WindowText(c) == text) return true;
    return false;
}

bool IsNoSupportBox(HWND window) { return ShowsChildText(window, Wide(kNoSupportText)); }

COLORREF BackColorOnScreen(HWND control) {
    RECT r;
    if (!GetWindowRect(control, &r)) return CLR_INVALID;
    HDC screen = GetDC(nullptr);
    // The right and bottom edges lie just outside the control: with edges at 200 and 50 this reads
    // pixel (197, 47). It comes from the screen, so a window lying on top gives its own colour.
    const COLORREF c = GetPixel(screen, r.right - 3, r.bottom - 3);
    ReleaseDC(nullptr, screen);
    return c;
}

bool LabelsPainted(HWND dialog) {
    return BackColorOnScreen(GetDlgItem(dialog, IDC_PLAIN_LABEL)) == kPlainLabelBackColor &&
           BackColorOnScreen(GetDlgItem(dialog, IDC_SCRAMBLED_LABEL)) == kScrambledLabelBackColor;
}

HWND FindMainDialog() {
    for (HWND window : VisibleWindowsOf(0))
        if (IsMainDialog(window)) return window;
    return nullptr;
}

void SendSystemClose(HWND dialog) { PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0); }
