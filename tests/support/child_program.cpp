/*
 * Starts a program as a child process and drives its windows from outside with messages. The
 * constructor launches it, and WaitForDialog polls its visible windows and keeps the match in
 * dialog_, which CloseAndWait posts to, so the dialog must be found first. Waits and sends are
 * bounded by kTimeoutMs, so a hung child gives a failure value or an empty text.
 */
#include "child_program.h"

namespace {

struct WindowSearch {
    DWORD processId;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectVisibleWindow(HWND window, LPARAM search) {
    auto *s = reinterpret_cast<WindowSearch *>(search);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == s->processId && IsWindowVisible(window)) s->found.push_back(window);
    // TRUE keeps EnumWindows going, so one process can yield several windows.
    return TRUE;
}

}  // namespace

ChildProgram::ChildProgram(const std::wstring &exe, const std::wstring &arguments) {
    // CreateProcessW may write into the command line, so it gets a copy.
    std::wstring line = L"\"" + exe + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!CreateProcessW(exe.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process_))
        process_ = PROCESS_INFORMATION{};
}

ChildProgram::~ChildProgram() {
    if (!Started()) return;
    if (Running()) {
        TerminateProcess(process_.hProcess, 1);
        // TerminateProcess returns before the process has ended, hence the wait.
        WaitForSingleObject(process_.hProcess, kTimeoutMs);
    }
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
}

HWND ChildProgram::WaitForWindow(const std::function<bool(HWND)> &match, DWORD pollMs) const {
    if (!Started()) return nullptr;
    const ULONGLONG start = GetTickCount64();
    do {
        for (HWND window : VisibleWindowsOf(process_.dwProcessId))
            if (match(window)) return window;
        // Also the pause between polls: with pollMs 50, a child that ends after 10 ms stops the
        // search then.
        if (EndsWithin(pollMs)) return nullptr;
    } while (GetTickCount64() - start < kTimeoutMs);
    return nullptr;
}

HWND ChildProgram::WaitForDialog(const std::wstring &caption, DWORD pollMs) {
    // "#32770" is the class the system gives every dialog box.
    dialog_ = WaitForWindow(
        [&](HWND window) { return ClassOf(window) == L"#32770" && (caption.empty() || WindowText(window) == caption); },
        pollMs);
    return dialog_;
}

std::wstring ChildProgram::Label(int id) const { return WindowText(Item(id)); }

bool ChildProgram::Click(int id) const {
    DWORD_PTR result = 0;
    // BM_CLICK returns once the button's click has been handled, so nonzero means answered, and 0
    // a timeout or failure.
    return SendMessageTimeoutW(Item(id), BM_CLICK, 0, 0, SMTO_NORMAL, kTimeoutMs, &result) != 0;
}

bool ChildProgram::EndsWithin(DWORD ms) const {
    return Started() && WaitForSingleObject(process_.hProcess, ms) == WAIT_OBJECT_0;
}

DWORD ChildProgram::WaitForExit() const {
    // Stays STILL_ACTIVE (259) if the program has not ended in time.
    DWORD code = STILL_ACTIVE;
    if (EndsWithin(kTimeoutMs)) GetExitCodeProcess(process_.hProcess, &code);
    return code;
}

DWORD ChildProgram::CloseAndWait() const {
    PostMessageW(dialog_, WM_SYSCOMMAND, SC_CLOSE, 0);
    return WaitForExit();
}

std::wstring WindowText(HWND window) {
    wchar_t buffer[512] = {};
    // WM_GETTEXT reads controls of another process, which GetWindowTextW cannot. The 512 includes
    // the ending null, so longer texts are cut to 511 characters.
    SendMessageTimeoutW(window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(buffer), SMTO_NORMAL,
                        ChildProgram::kTimeoutMs, nullptr);
    return buffer;
}

std::wstring ClassOf(HWND window) {
    wchar_t buffer[64] = {};
    GetClassNameW(window, buffer, 64);
    return buffer;
}

std::vector<HWND> VisibleWindowsOf(DWORD processId) {
    WindowSearch search{processId, {}};
    // EnumWindows returns only after the last callback, so a pointer to the local search stays
    // valid.
    EnumWindows(CollectVisibleWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}
