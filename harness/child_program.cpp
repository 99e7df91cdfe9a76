/*
 * Starts a program and drives its windows from outside. The constructor launches the process and
 * keeps its handles, the wait methods poll until a wanted window shows, and the dialog they store
 * is what the label, click and close calls act on, so a dialog wait has to come first. The
 * destructor ends a run that is still going and closes the handles.
 */
#include "child_program.h"

#include <cstdio>

#include "dialogs.h"
#include "process_start.h"
#include "waits.h"

DWORD StartProcess(const std::wstring &exe, const std::wstring &arguments, const std::wstring &folder,
                   const STARTUPINFOW &startup, BOOL inheritHandles, PROCESS_INFORMATION &started) {
    // The quotes keep a path with spaces in one piece: C:\a b\x.exe with the arguments wait 5
    // becomes "C:\a b\x.exe" wait 5. The arguments are appended as given, so the caller quotes
    // them where needed.
    const std::wstring line = L"\"" + exe + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    int attempts = 0;
    return StartProcessRetrying(exe.c_str(), line, folder.empty() ? nullptr : folder.c_str(), startup, inheritHandles,
                                started, attempts, [&](DWORD error, DWORD pauseMs, int attempt, int of) {
                                    std::fprintf(stderr,
                                                 "note: starting %ls failed with error %lu; trying again in %lu ms, "
                                                 "attempt %d of %d\n",
                                                 exe.c_str(), static_cast<unsigned long>(error),
                                                 static_cast<unsigned long>(pauseMs), attempt, of);
                                    std::fflush(stderr);
                                });
}

ChildProgram::ChildProgram(const std::wstring &exe, const std::wstring &arguments) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startError_ = StartProcess(exe, arguments, {}, startup, FALSE, process_);
}

ChildProgram::~ChildProgram() {
    if (!Started()) return;
    if (Running()) {
        // TerminateProcess returns before the process is gone, hence the bounded wait after it.
        TerminateProcess(process_.hProcess, 1);
        WaitForSingleObject(process_.hProcess, HangMs());
    }
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
}

HWND ChildProgram::WaitForWindow(const std::function<bool(HWND)> &match, DWORD pollMs) const {
    if (!Started()) return nullptr;
    HWND found = nullptr;
    bool ended = false;
    WaitUntil(
        [&] {
            // Windows are looked at before the exit check, and an ended process stops the polling
            // early instead of using up the hang bound.
            for (HWND window : VisibleWindowsOf(process_.dwProcessId))
                if (match(window)) return (found = window) != nullptr;
            return ended = EndsWithin(0);
        },
        pollMs);
    return ended ? nullptr : found;
}

HWND ChildProgram::WaitForDialog(const std::function<bool(HWND)> &match, DWORD pollMs) {
    // A failed wait stores null too, so a dialog found earlier is forgotten.
    dialog_ = WaitForWindow(match, pollMs);
    return dialog_;
}

HWND ChildProgram::WaitForMainDialog(DWORD pollMs) { return WaitForDialog(IsMainDialog, pollMs); }

std::wstring ChildProgram::Label(int id) const { return WindowText(Item(id)); }

bool ChildProgram::Click(int id) const { return SendWithinHangBound(Item(id), BM_CLICK, 0, 0); }

bool ChildProgram::EndsWithin(DWORD ms) const {
    return Started() && WaitForSingleObject(process_.hProcess, ms) == WAIT_OBJECT_0;
}

DWORD ChildProgram::WaitForExit() const {
    DWORD code = STILL_ACTIVE;
    if (EndsWithin(HangMs())) GetExitCodeProcess(process_.hProcess, &code);
    return code;
}

DWORD ChildProgram::CloseAndWait() const {
    SendSystemClose(dialog_);
    return WaitForExit();
}
