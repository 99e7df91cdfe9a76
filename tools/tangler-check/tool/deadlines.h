// The rules by which the tool bounds a check's process, on its own clock
// (tool/supervisor.h tells the phases): which deadline the call watch's
// last move starts, and which moves show the watch written over. Plain
// rules on plain values, apart from the processes they are applied to.
#pragma once

#include <windows.h>

#include "check_channel.h"

// The margin that the phases outside the library's own code get on top of
// the hang bound: what a busy machine may take to start a process, run the
// check's own work or end a process.
constexpr DWORD kMarginSeconds = 30;

// Which of its deadlines the tool ended a check's process at.
enum class Overrun {
    kNone,
    kStart,    // it did not begin
    kStretch,  // a load, call or unload of the library did not return
    kBetween,  // its work between two stretches did not go on
    kEnd,      // it did not end after its verdict
    kWatch,    // the call watch was written over
};

// The deadline of a phase: `seconds` from `from`, and what overrunning it
// means. Times are GetTickCount's, compared by their difference, which
// wraps correctly.
struct Deadline {
    Overrun overrun;
    DWORD from;
    DWORD seconds;
    // Milliseconds left at `now`; 0 once the deadline is reached.
    DWORD Left(DWORD now) const {
        const DWORD elapsed = now - from, limit = seconds * 1000;
        return elapsed >= limit ? 0 : limit - elapsed;
    }
};

// The deadline that runs once the watch was last seen move to `sequence`
// (0: never yet) and `stretch`, at `seenAt`, of a process started at
// `started`.
Deadline DeadlineOf(LONG sequence, Stretch stretch, DWORD started, DWORD seenAt, DWORD hangSeconds);

// Whether the watch, seen at `before`, cannot have moved to `sequence` and
// `stretch` but by being written over: backwards, beyond any count a check
// makes, or into a stretch that does not exist.
bool WrittenOver(LONG before, LONG sequence, Stretch stretch);

// How often the tool looks at the call watch: a phase that begins between
// two looks is timed from the next one, so a deadline is met at most this
// much late.
DWORD LookInterval(DWORD hangMs);
