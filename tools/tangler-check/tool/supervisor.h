// The tool's side of the checks' processes: it starts each one
// (check/check_process.h tells what runs in it), watches it on its own
// clock, ends it at a deadline, and reads back what it wrote.
//
// Every phase of a check's process has a deadline that the tool keeps from
// its own clock, from the moment it saw the phase begin:
//   - its start, until the check's process has set itself up and moved the
//     call watch for the first time: the hang bound plus a margin;
//   - each stretch of the library's own code (its load, a call, its
//     unload): the hang bound;
//   - the check's own work between two stretches: the bound plus the margin;
//   - its end, from its verdict (or from its ExitProcess with the library
//     still loaded) until the process has ended: the bound plus the margin.
// The call watch that the process shares with the tool lies in memory that the
// library can write, so the tool takes from it only which phase runs and
// that it moved on; no value in it can stretch a deadline. A watch that
// moves backwards or beyond any count a check makes has been written over,
// and the process is ended. The tool and every check's process belong to a
// job object that ends them all when the tool ends, however it ends, so
// that no check's process outlives it; every wait, the one after
// TerminateProcess included, has a bound.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "check_channel.h"
#include "deadlines.h"

// What the scratch file's lines gave as the verdict.
enum class VerdictKind { kNone, kPass, kFail, kCannotLoad };

struct ChildOutcome {
    DWORD exitCode = 0;
    Overrun overrun = Overrun::kNone;
    DWORD overrunSeconds = 0;  // the deadline that it overran, in seconds
    bool begun = false;        // the child got as far as writing that it began
    // The stretch that was running when the process ended (or was ended),
    // or the last one that ran, and its description, e.g. "SCRAMBLE called
    // with a 52-byte text (the sample text) and key 0".
    Stretch stretch = Stretch::kNone;
    bool inStretch = false;  // `stretch` was still running
    std::string what;
    VerdictKind kind = VerdictKind::kNone;
    // PASS and FAIL: what follows the check's name on its line;
    // kCannotLoad: the exception raised while loading, if any, e.g.
    // "crashed with an access violation writing address 0x0 at
    // TANGLER.DLL+0x1234".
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
// at a time, each phase bounded by `hangSeconds` as above. `report` gets
// the outcomes in the order of `indices`, each as soon as it and those
// before it are known, and returns false to stop: the processes still
// running are ended, and no more start. Running several at once shortens
// the wait for a library that hangs in every call: a check that hangs costs
// the bound, whatever else runs beside it.
void RunChecksInChildren(const std::vector<int> &indices, const std::wstring &dll, DWORD hangSeconds, int parallel,
                         const std::function<bool(int index, const ChildOutcome &outcome)> &report);

// What the scratch file `written` says, into `outcome`: whether the process
// began, its verdict (the last one counts: the crash filter's FAIL may
// follow another), LoadLibrary's error, the process's own failure.
void ReadScratchFile(const std::string &written, ChildOutcome &outcome);
