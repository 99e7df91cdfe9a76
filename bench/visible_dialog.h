// Finds the visible dialog box of another process, as a program that drives
// it from outside would. Used by the benchmark driver and by the reliability
// tests.
#pragma once

#include <windows.h>

#include <cwchar>

namespace visible_dialog {

struct Search {
    DWORD pid;
    HWND found;
};

inline BOOL CALLBACK Match(HWND w, LPARAM p) {
    auto *s = reinterpret_cast<Search *>(p);
    DWORD owner = 0;
    GetWindowThreadProcessId(w, &owner);
    wchar_t cls[16] = {};
    // "#32770" is the class the system gives every dialog box.
    if (owner == s->pid && IsWindowVisible(w) && GetClassNameW(w, cls, 16) && std::wcscmp(cls, L"#32770") == 0) {
        s->found = w;
        return FALSE;
    }
    return TRUE;
}

// The first visible top-level dialog of process pid, or null.
inline HWND Of(DWORD pid) {
    Search search{pid, nullptr};
    EnumWindows(Match, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

}  // namespace visible_dialog
