// Whether the library loads on a user's clean Windows, as the program's
// oldest Windows would load it: what it imports, read from its file and
// from the files of the DLLs it imports from its own folder, judged against
// the DLLs that every Windows the program supports ships and the first
// Windows that has each function (windows_versions.h). A runtime that
// Windows does not ship (Visual C++'s, MinGW's) loads under Wine, which has
// builtin copies of many, and on the author's machine, where it is
// installed; on the user's clean Windows the program does not start.
#pragma once

#include "checks.h"

struct Library;

CheckOutcome RunsOnACleanWindows(const Library &library);
