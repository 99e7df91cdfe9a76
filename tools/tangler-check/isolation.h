// Every check runs in a child process of the tool, started as
// "tangler-check --run-check <index> <verdict handle> <watch handle> <dll>".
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
// ends with the exception code. abort() (which an uncaught C++ exception
// ends in) writes its FAIL from the SIGABRT handler. The parent judges by
// those lines, the last verdict counting.
//
// Besides the file, the process shares one small record with the tool, the
// call watch (an inherited section of memory): which stretch of the
// library's own code is running (its load, a call with the text's length
// and the key, its unload) and since when, by the system's tick count. The
// tool looks at it while it waits and ends a process whose library has run
// one stretch longer than the hang bound: the clock starts at the call, not
// at the process's start, which an emulated system may take a minute for.
// Once the process has ended, the record tells what the library was doing
// when it ended: a process that has begun and ended without a verdict in a
// call, or in the library's load or unload, was ended by the library
// (ExitProcess, exit, a crash that left no way to report it). One that
// ended between calls gets what is known: how it ended, what the check was
// doing, the memory it was last seen to use, and a thread that the library
// started, when one was still running. The record also carries the check
// process's own failure, with its reason: that, or a process that ended
// before it began (which it writes only once its set-up has succeeded),
// never reached the library, and the failure is the tool's. The library's
// own console output, if any, goes to the tool's console unchanged.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

enum class VerdictKind { kNone, kPass, kFail, kCannotLoad };

// The stretches of the library's own code that the watch bounds.
enum class LibraryCode : LONG { kNone, kLoad, kCall, kUnload };

struct ChildOutcome {
    DWORD exitCode = 0;
    bool hung = false;   // a load, call or unload ran past the bound; the tool ended the process
    bool begun = false;  // the child got as far as loading the library
    // What of the library was running when the process ended (or was
    // ended), and its description, e.g. "SCRAMBLE called with a 52-byte
    // text (the sample text) and key 0".
    LibraryCode runningAtEnd = LibraryCode::kNone;
    std::string running;
    VerdictKind kind = VerdictKind::kNone;
    // PASS and FAIL: what follows the check's name on its line;
    // kCannotLoad: the exception raised while loading, if any, e.g. "an
    // access violation writing address 0x0 at TANGLER.DLL+0x1234".
    std::string verdict;
    DWORD loadError = 0;  // kCannotLoad: LoadLibrary's error
    // Why the tool itself could not run the check (no scratch file, no
    // child process, the child's own set-up or report failed); empty when
    // the check ran. Says nothing of the library.
    std::string toolFailure;
    // What the check was doing last, e.g. "between calls", and where the
    // threads that the library started and that were still running when
    // the process ended began, as offsets into the library's image.
    std::string activity;
    std::vector<unsigned long long> libraryThreads;
    // The memory committed for the process when the tool last looked, in
    // KiB; 0 when it never could.
    unsigned long long memoryKiB = 0;
    DWORD milliseconds = 0;  // from the process's start to its end
};

// Runs the checks `indices`, each in a process of its own, up to `parallel`
// at a time; each load, call and unload of the library is bounded by
// `hangMs`. `report` gets the outcomes in the order of `indices`, each as
// soon as it and those before it are known, and returns false to stop: the
// processes still running are ended, and no more start. Running several at
// once shortens the wait for a library that hangs in every call: a check
// that hangs costs the bound, whatever else runs beside it.
void RunChecksInChildren(const std::vector<int> &indices, const std::wstring &dll, DWORD hangMs, int parallel,
                         const std::function<bool(int index, const ChildOutcome &outcome)> &report);

// Child side: where the verdict goes, the shared watch, the crash filter and
// the abort handler; writes that the check has begun. Empty, or what went
// wrong (the check's process then has no way to report).
std::string StartChild(HANDLE verdictFile, HANDLE watchSection);
// The check's process cannot go on (its verdict cannot be written): the
// reason goes where the tool finds it, the record and the scratch file.
void ChildCannotGoOn(const std::string &why);
// `text` is what follows the check's name in its PASS or FAIL line; false
// when the line could not be written, and GetLastError says why.
bool WriteVerdict(VerdictKind kind, const std::string &text);
// LoadLibrary's error, with the exception raised as the library loaded.
bool WriteCannotLoad(DWORD error);

// Where the loaded library lies, and what the check is doing, for the tool
// to read once the process has ended.
void NoteLibrary(HMODULE module);
void NoteActivity(const std::string &text);

// Around each stretch of the library's own code, in the check's process.
void EnterLibrary(LibraryCode code, const std::string &what);
void LeaveLibrary();

// "an access violation", "a stack overflow", ... for an exception code, or
// an exit code that is one.
std::string ExceptionName(DWORD code);
