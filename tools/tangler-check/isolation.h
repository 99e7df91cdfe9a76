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
// The child writes its one verdict line to an inherited file handle. When
// the library raises an exception that nothing handles, the child's
// unhandled-exception filter writes the FAIL line, naming the exception,
// where it happened and which call was running, and the child ends with the
// exception code. The library's own console output, if any, goes to the
// tool's console unchanged.
#pragma once

#include <windows.h>

#include <string>

struct ChildOutcome {
    DWORD exitCode = 0;
    std::string verdict;  // what the child wrote, without line breaks
    bool timedOut = false;
    // Why the tool itself could not run the check (no scratch file, no
    // child process); empty when the check ran. Says nothing of the library.
    std::string toolFailure;
};

ChildOutcome RunCheckInChild(int index, const std::wstring &dll, DWORD timeoutMilliseconds);

// Child side: where the verdict goes, and the crash filter for `checkName`.
void StartChild(HANDLE verdictFile, const std::string &checkName);
// False when the line could not be written; GetLastError says why.
bool WriteVerdict(const std::string &line);

// "an access violation", "a stack overflow", ... for an exception code, or
// an exit code that is one.
std::string ExceptionName(DWORD code);
