// What a check's process and the tool share: the marked lines of the
// scratch file, and the call watch (isolation.h tells how each is used).
#pragma once

#include <windows.h>

// Every line of the scratch file that the parent reads starts with this;
// the kind of line follows it.
constexpr char kMarker[] = "tangler-check:";
constexpr char kBegunKind[] = "BEGUN";
constexpr char kPassKind[] = "PASS";
constexpr char kFailKind[] = "FAIL";
constexpr char kCannotLoadKind[] = "CANNOT-LOAD";

// The record shared by the tool and a check's process. The child writes
// `code`, `since` and `what` while `sequence` is even, then makes it odd for
// as long as the library's code runs; the tool copies the record and keeps
// the copy only when `sequence` was the same before and after, so it never
// acts on half of one call's record and half of the next.
struct CallWatch {
    volatile LONG sequence;
    volatile LONG code;    // LibraryCode
    volatile DWORD since;  // GetTickCount() as the stretch began
    char what[240];
};
