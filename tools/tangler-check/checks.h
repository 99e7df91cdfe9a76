// The checks, in the order they are run and reported: their names, which
// the tool and its command line use, and what each does, which runs only in
// a check's process (check/checks.cpp), each against a freshly loaded
// library.
#pragma once

#include <string>
#include <vector>

struct Library;

struct CheckOutcome {
    bool passed = false;
    std::string text;  // what holds (PASS) or what breaks it (FAIL)
};

struct Check {
    const char *name;
    CheckOutcome (*run)(const Library &library);
    // Its process ends as the program does, with ExitProcess while the
    // library is still loaded, instead of unloading it first; the tool
    // judges that end.
    bool endsWithLibraryLoaded = false;
};

// Checks()[0] is the loading check; the others need both exports.
const std::vector<Check> &Checks();
