// What each check of the table (checks.h) does against a freshly loaded
// library, in the check's process.
#pragma once

#include <cstddef>

#include "checks.h"

struct Library;

// Runs kChecks[index] against `library`, which has both exports unless
// `index` is kExportsCheck.
CheckOutcome RunCheck(std::size_t index, const Library &library);
