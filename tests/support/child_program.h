// One run of a Windows program started from a test or the benchmark, driven
// from outside with window messages as another program would drive it. The
// owner ends a run that is still going (TerminateProcess) when it goes, so a
// failed test leaves no program behind.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

class ChildProgram {
public:
    // How long a wait for a window, a message's answer or the end may take
    // before it counts as a hang.
    static constexpr DWORD kTimeoutMs = 20000;

    explicit ChildProgram(const std::wstring &exe, const std::wstring &arguments = L"");
    ~ChildProgram();
    ChildProgram(const ChildProgram &) = delete;
    ChildProgram &operator=(const ChildProgram &) = delete;

    bool Started() const { return process_.hProcess != nullptr; }
    DWORD ProcessId() const { return process_.dwProcessId; }
    DWORD ThreadId() const { return process_.dwThreadId; }
    HANDLE Process() const { return process_.hProcess; }
    HANDLE Thread() const { return process_.hThread; }

    // The first visible top-level window of the process that `match`
    // accepts, looked for every `pollMs`; null when the process ends or
    // kTimeoutMs passes first.
    HWND WaitForWindow(const std::function<bool(HWND)> &match, DWORD pollMs = 20) const;
    // The same for a dialog box (with this caption, when one is given),
    // which Dialog() then answers.
    HWND WaitForDialog(const std::wstring &caption = {}, DWORD pollMs = 20);
    HWND Dialog() const { return dialog_; }

    HWND Item(int id) const { return GetDlgItem(dialog_, id); }
    std::wstring Label(int id) const;
    // BM_CLICK, sent; true when the program answered it within kTimeoutMs.
    bool Click(int id) const;

    bool Running() const { return Started() && !EndsWithin(0); }
    // Waits up to `ms` for the process to end; true if it did.
    bool EndsWithin(DWORD ms) const;
    // The exit code, or STILL_ACTIVE when it has not ended within kTimeoutMs.
    DWORD WaitForExit() const;
    // Posts the system close command to the dialog and waits for the end.
    DWORD CloseAndWait() const;

private:
    PROCESS_INFORMATION process_{};
    HWND dialog_ = nullptr;
};

// A window's text, asked for with a timeout (the window may belong to a
// program that hangs).
std::wstring WindowText(HWND window);
std::wstring ClassOf(HWND window);
// The visible top-level windows of one process.
std::vector<HWND> VisibleWindowsOf(DWORD processId);
