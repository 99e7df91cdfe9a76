// Every check runs in a child process of the tool, started as
// "tangler-check --run-check <index> <verdict handle> <dll>".
//
// Why a process and not an in-process handler: g++ has no __try, and the
// alternatives inside one process (a vectored handler that longjmps out, or
// a thread per call that an unhandled-exception filter ends) leave whatever
// the library was doing half done in our own address space: a crash inside
// the heap leaves its lock held, a wild write leaves our data damaged, a
// stack overflow or a hang leaves nothing to jump back to. A child process
// takes all of that with it, and it behaves the same on Windows and under
// Wine, 32-bit and 64-bit. Costs: one process start per check.
//
// The check's process reports in its scratch file, an inherited file handle,
// in lines that start with a marker: first that it has begun, before the
// library is loaded; last, once the library is unloaded again, its verdict.
// When the library raises an exception that nothing handles, the child's
// unhandled-exception filter writes the verdict instead, a FAIL naming the
// exception, where it happened and which call was running; the process then
// ends with the exception code. The parent judges by those lines alone,
// the last verdict counting: a process that has begun and ended without a
// verdict was ended by the library (ExitProcess, exit, abort, or a crash
// that left no way to report it), whatever its exit code; one that ended
// before it began never reached the library, and the failure is the tool's.
// The library's own console output, if any, goes to the tool's console
// unchanged.
#pragma once

#include <windows.h>

#include <string>

enum class VerdictKind { kNone, kPass, kFail, kCannotLoad };

struct ChildOutcome {
    DWORD exitCode = 0;
    bool timedOut = false;
    bool begun = false;  // the child got as far as loading the library
    VerdictKind kind = VerdictKind::kNone;
    // PASS and FAIL: what follows the check's name on its line;
    // kCannotLoad: Windows' reason.
    std::string verdict;
    // Why the tool itself could not run the check (no scratch file, no
    // child process); empty when the check ran. Says nothing of the library.
    std::string toolFailure;
};

ChildOutcome RunCheckInChild(int index, const std::wstring &dll, DWORD timeoutMilliseconds);

// Child side: where the verdict goes, and the crash filter; writes that the
// check has begun. Each is false when the line could not be written, and
// GetLastError says why. `text` is what follows the check's name in its
// PASS or FAIL line, or Windows' reason why the library cannot be loaded.
bool StartChild(HANDLE verdictFile);
bool WriteVerdict(VerdictKind kind, const std::string &text);

// "an access violation", "a stack overflow", ... for an exception code, or
// an exit code that is one.
std::string ExceptionName(DWORD code);
