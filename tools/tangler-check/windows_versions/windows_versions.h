// The first Windows that has each function of the Windows API newer than
// Windows XP, as the MinGW-w64 headers declare it, and the DLLs that every
// Windows the program supports ships. Both are data beside this file, of
// which the build makes C++: windows_functions.txt, made from those headers
// by windows_versions.py and kept in the repository (its test compares it
// with the headers of each tree's compiler; windows_versions.py tells how,
// and what such a table can and cannot know), and system_dlls.txt. Versions are _WIN32_WINNT values: 0x0501 XP,
// 0x0502 XP x64 and Server 2003, 0x0600 Vista, 0x0601 7, 0x0602 8, 0x0603
// 8.1, 0x0A00 10.
#pragma once

#include <cstddef>
#include <string>

struct WindowsFunction {
    const char *name;
    unsigned version;
};

// Sorted by name (windows_functions.txt).
extern const WindowsFunction kNewerWindowsFunctions[];
extern const std::size_t kNewerWindowsFunctionCount;

constexpr unsigned kWindowsXp = 0x0501;

// The DLLs that every Windows from XP on ships, in lower case
// (system_dlls.txt).
extern const char *const kSystemDlls[];
extern const std::size_t kSystemDllCount;

// The first version that has `function`; XP for a function the table does
// not hold.
unsigned WindowsVersionOf(const std::string &function);

// "Windows Vista", ...
const char *WindowsName(unsigned version);
