// What the tool and a check's process share: the marked lines of the
// scratch file, and the call watch. The tool's side (tool/supervisor.h)
// reads them and the check's side (check/record.h) writes them; each tells
// how it uses them.
#pragma once

#include <windows.h>

// Every line of the scratch file that the parent reads starts with this;
// the kind of line follows it.
constexpr char kMarker[] = "tangler-check:";
constexpr char kBegunKind[] = "BEGUN";
constexpr char kPassKind[] = "PASS";
constexpr char kFailKind[] = "FAIL";
constexpr char kCannotLoadKind[] = "CANNOT-LOAD";
// The check's process itself could not go on; the reason follows.
constexpr char kCannotRunKind[] = "CANNOT-RUN";

enum class VerdictKind { kNone, kPass, kFail, kCannotLoad };

// The stretches of a check's process that the tool bounds one by one: the
// library's load, each call, its unload, and the process's end once the
// verdict is written (the library's own clean-up runs in it, and in the
// check of the program's end the library is still loaded).
enum class Stretch : LONG { kNone, kLoad, kCall, kUnload, kEnd };

// Threads of the check's process that the record keeps track of: more than
// any library starts.
constexpr int kWatchedThreads = 16;

// The record shared by the tool and a check's process. The child writes
// `stretch` and `what` while `sequence` is even, then makes it odd for as
// long as the stretch runs; the tool copies the record and keeps the copy
// only when `sequence` was the same before and after, so it never acts on
// half of one call's record and half of the next.
//
// The record lies in memory that the library can write, so the tool takes
// from it only which stretch runs and how far the check has come; every
// deadline runs on the tool's own clock, from the moment it saw the
// sequence move (tool/supervisor.cpp).
//
// The rest is read once the process has ended: what the check was doing
// (between calls too), where the library lies in memory, the threads
// started after the check began that were still running, by where they
// started, and why the check's process itself could not go on, if it
// could not.
struct CallWatch {
    volatile LONG sequence;
    volatile LONG stretch;  // Stretch
    char what[240];
    char activity[240];
    volatile ULONG64 libraryBase, librarySize;
    struct Thread {
        volatile LONG id;  // 0: a free slot
        volatile ULONG64 start;
    } threads[kWatchedThreads];
    char toolFailure[240];
};
