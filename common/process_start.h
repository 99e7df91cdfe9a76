// Starting a process when the system may refuse it for a moment. tangler-
// check starts one process per check; the tests and the driver start the
// program; all of them on machines that are busy.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

// Told before each new attempt: the error of the one that failed, the pause
// before the next, and the next attempt's number out of `attempts`.
using StartRetryNote = std::function<void(DWORD error, DWORD pauseMs, int attempt, int attempts)>;

// CreateProcessW with `commandLine` (a copy of it for each attempt) and
// `creationFlags`, tried again when the failure is one that a busy machine
// causes. 0, or the last attempt's error; `attempts` says how many were
// made.
DWORD StartProcessRetrying(const wchar_t *program, const std::wstring &commandLine, const wchar_t *folder,
                           const STARTUPINFOW &startup, BOOL inheritHandles, PROCESS_INFORMATION &process,
                           int &attempts, const StartRetryNote &note, DWORD creationFlags = 0);
