// A program that crashes on purpose, with nothing to handle the fault: it
// writes through a pointer into the first, never mapped, page; with
// --in-window-procedure, from a window procedure that a sent message runs,
// as a crash in a dialog test would (user32 loaded, a window made). The
// test beside it (crash-ends.sh) wants it to end at once under Wine, with a
// failing exit code and Wine's line that names the crash: a crash in any
// program that the tests start must be reported as one, not wait for a
// debugger, or a dialog that asks about one, until a hang bound ends it.
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

void Crash(const char *where) {
    std::printf("crashing on purpose%s\n", where);
    std::fflush(stdout);
    int *volatile nowhere = reinterpret_cast<int *>(0x10);
    *nowhere = 1;
}

LRESULT CALLBACK CrashingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_APP) Crash(", in a window procedure");
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
    if (argc == 2 && std::wcscmp(argv[1], L"--in-window-procedure") == 0) {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = CrashingProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"TangleCrashCanary";
        RegisterClassW(&windowClass);
        HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"crash canary", WS_OVERLAPPED, 0, 0, 100, 100,
                                      nullptr, nullptr, windowClass.hInstance, nullptr);
        if (window == nullptr) return 2;
        SendMessageW(window, WM_APP, 0, 0);
        return 0;
    }
    Crash("");
    return 0;
}
