// The checks, in the order they are run and reported. Each one runs in its
// own child process (isolation.h) against a freshly loaded library.
#pragma once

#include <string>
#include <vector>

#include "library.h"

struct CheckOutcome {
    bool passed = false;
    std::string text;  // what holds (PASS) or what breaks it (FAIL)
};

struct Check {
    const char *name;
    CheckOutcome (*run)(const Library &library);
};

// Checks()[0] is the loading check; the others need both exports.
const std::vector<Check> &Checks();

// "PASS name: text" or "FAIL name: text".
std::string VerdictLine(const Check &check, const CheckOutcome &outcome);
