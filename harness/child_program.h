// One run of a Windows program started from a test, the benchmark or the
// demo driver, and driven from outside with window messages as another
// program would drive it. The owner ends a run that is still going
// (TerminateProcess) when it goes, so a failed test leaves no program
// behind. Every wait is bounded by the hang bound, HangMs() (waits.h).
#pragma once

#include <windows.h>

#include <functional>
#include <string>

// CreateProcessW, tried again when the system refuses the start for a
// moment, as tangler-check does (process_start.h); each retry is noted on
// standard error. The command line is the quoted path, then `arguments`.
// Zero or the last error.
DWORD StartProcess(const std::wstring &exe, const std::wstring &arguments, const std::wstring &folder,
                   const STARTUPINFOW &startup, BOOL inheritHandles, PROCESS_INFORMATION &started);

class ChildProgram {
public:
    explicit ChildProgram(const std::wstring &exe, const std::wstring &arguments = L"");
    ~ChildProgram();
    ChildProgram(const ChildProgram &) = delete;
    ChildProgram &operator=(const ChildProgram &) = delete;

    bool Started() const { return process_.hProcess != nullptr; }
    // Why it did not start (the error of CreateProcessW), else 0.
    DWORD StartError() const { return startError_; }
    DWORD ProcessId() const { return process_.dwProcessId; }
    DWORD ThreadId() const { return process_.dwThreadId; }
    HANDLE Process() const { return process_.hProcess; }
    HANDLE Thread() const { return process_.hThread; }

    // The first visible top-level window of the process that `match`
    // accepts, looked for every `pollMs`; null when the process ends or
    // HangMs() passes first.
    HWND WaitForWindow(const std::function<bool(HWND)> &match, DWORD pollMs = 20) const;
    // The same for a dialog box that `match` accepts, which Dialog() then
    // answers; the program's main dialog unless told otherwise.
    HWND WaitForDialog(const std::function<bool(HWND)> &match, DWORD pollMs = 20);
    HWND WaitForMainDialog(DWORD pollMs = 20);
    HWND Dialog() const { return dialog_; }

    HWND Item(int id) const { return GetDlgItem(dialog_, id); }
    std::wstring Label(int id) const;
    // BM_CLICK, sent; true when the program answered it within HangMs().
    bool Click(int id) const;

    bool Running() const { return Started() && !EndsWithin(0); }
    // Waits up to `ms` for the process to end; true if it did.
    bool EndsWithin(DWORD ms) const;
    // The exit code, or STILL_ACTIVE when it has not ended within HangMs().
    DWORD WaitForExit() const;
    // Posts the system close command to the dialog, as the caption's close
    // box does, and waits for the end.
    DWORD CloseAndWait() const;

private:
    PROCESS_INFORMATION process_{};
    DWORD startError_ = 0;
    HWND dialog_ = nullptr;
};
