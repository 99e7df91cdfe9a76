// The checks, in the order they are run and reported: the table that both
// processes read. The tool's process takes their names for its command line
// and its lines, and judges each one's end; a check's process runs one of
// them, by its index in this table (check/check_runs.h).
#pragma once

#include <cstddef>
#include <iterator>
#include <string>

struct CheckOutcome {
    bool passed = false;
    std::string text;  // what holds (PASS) or what breaks it (FAIL)
};

struct Check {
    const char *name;
    // Its process ends as the program does, with ExitProcess while the
    // library is still loaded, instead of unloading it first; the tool
    // judges that end.
    bool endsWithLibraryLoaded = false;
};

inline constexpr Check kChecks[] = {
    {"exports"},
    {"runs on a clean Windows"},
    {"calling convention"},
    {"results"},
    {"handle left in t"},
    {"length prefix"},
    {"round trip, sample text"},
    {"round trip, empty text"},
    {"round trip, all byte values"},
    {"round trip, lengths"},
    {"round trip, other keys"},
    {"floating point"},
    {"what the program shows"},
    {"memory per call"},
    {"memory kept"},
    {"the program's end", true},
};
inline constexpr std::size_t kCheckCount = std::size(kChecks);

// The loading check: it runs first and alone, whatever --only names, as
// every other check calls both exports.
inline constexpr std::size_t kExportsCheck = 0;
