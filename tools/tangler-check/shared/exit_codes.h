// The exit codes of tangler-check, as an author's CI acts on them: its
// library's fault (1, 2) apart from its own mistake or the machine's (3).
// A check's process ends with 0, or with kCannotRun when it could not
// report; the tool reads the scratch file and the call watch, not its exit
// code.
#pragma once

enum class ExitCode : int { kAllPassed = 0, kSomeFailed = 1, kCannotLoad = 2, kCannotRun = 3 };

constexpr int ExitWith(ExitCode code) { return static_cast<int>(code); }
