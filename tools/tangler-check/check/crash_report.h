// How the check's process reports a library that crashes, raises an
// exception that nothing handles or calls abort(): the verdict is written
// from the handlers themselves, on whatever stack the fault left.
#pragma once

#include <windows.h>

#include <string>

// The unhandled-exception filter, the SIGABRT handler and the notes of the
// exceptions raised while the library loads; before the library loads.
void InstallCrashReport();

// The exception that LoadLibrary's `error` was made from, described, e.g.
// "crashed with an access violation writing address 0x0 at
// TANGLER.DLL+0x1234"; empty when none was.
std::string LoadFailureCause(DWORD error);
