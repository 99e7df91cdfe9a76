// The main dialog built for a test (hidden, not running), and the small
// helpers the dialog tests share.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "dialog_run.h"
#include "main_dialog.h"
#include "main_dialog_layout.h"
#include "program_names.h"
#include "scramble_state.h"
#include "waits.h"
#include "utf8.h"

// The pixel rectangle of a rectangle in the dialog's units, mapped by the
// platform corner by corner.
inline RECT Mapped(HWND dialog, int left, int top, int right, int bottom) {
    RECT r{left, top, right, bottom};
    MapDialogRect(dialog, &r);
    return r;
}

inline bool operator==(const RECT &a, const RECT &b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

inline std::ostream &operator<<(std::ostream &os, const RECT &r) {
    return os << "(" << r.left << "," << r.top << ")-(" << r.right << "," << r.bottom << ")";
}

inline BOOL CALLBACK CountWindow(HWND, LPARAM count) {
    ++*reinterpret_cast<int *>(count);
    return TRUE;
}

// The top-level windows of this thread, the platform's own among them.
inline int ThreadWindowCount() {
    int count = 0;
    EnumThreadWindows(GetCurrentThreadId(), CountWindow, reinterpret_cast<LPARAM>(&count));
    return count;
}

// Takes every free per-window record for hidden windows of its own while it
// lives, so that the next dialog finds none.
struct AllDialogRecordsTaken {
    AllDialogRecordsTaken() {
        for (std::size_t i = 0; i <= kMaxDialogs; ++i) {
            HWND w = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                     GetModuleHandleW(nullptr), nullptr);
            if (w == nullptr || AttachDialogState(w, nullptr, SW_SHOW) == nullptr) {
                if (w != nullptr) DestroyWindow(w);
                break;
            }
            windows.push_back(w);
        }
    }
    ~AllDialogRecordsTaken() {
        for (HWND w : windows) {
            ReleaseDialogState(w);
            DestroyWindow(w);
        }
    }
    std::vector<HWND> windows;
};

class BuiltDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetScrambleState();
        parts = BuildMainDialog(nullptr, MainDialogHostProc);
        ASSERT_NE(parts.Dialog, nullptr);
    }
    void TearDown() override {
        if (IsWindow(parts.Dialog)) DestroyWindow(parts.Dialog);
        ResetScrambleState();
    }
    HWND Dialog() const { return parts.Dialog; }
    HWND Item(int id) const { return GetDlgItem(parts.Dialog, id); }
    // What RunModal does before its loop, without the loop.
    void AttachAndShow() {
        FindDialogState(Dialog())->Run.Callback = MainDialogProc;
        ShowWindow(Dialog(), SW_SHOW);
        SetForegroundWindow(Dialog());
    }

    MainDialogParts parts;
};
