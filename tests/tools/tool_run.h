// tangler-check.exe run as an author runs it, from a test: started as a
// child process with its output and exit code read back.
#pragma once

#include <windows.h>

#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "utf8.h"  // Utf8, for the tool's output lines

// `name` in the folder for temporary files.
std::wstring TempPath(const std::wstring &name);

// Whether `line` holds a match of the ECMAScript `pattern`. Kept here, so
// that <regex>, slow to compile, is compiled in one file.
bool Matches(const std::string &line, const std::string &pattern);

struct ToolRun {
    DWORD exitCode = 0;
    std::vector<std::string> lines;  // standard output and error together
    double seconds = 0;              // from its start to its end

    // Whether any line holds a match of the pattern (Matches).
    bool HasLine(const std::string &pattern) const;
    // The first group of the pattern's first match, in the first line that
    // holds one; empty when none does.
    std::string FirstGroup(const std::string &pattern) const;
    // The check names of the PASS or FAIL lines.
    std::set<std::string> Checks(const char *status) const;
    std::string Output() const;
};

struct ToolOptions {
    std::wstring folder;      // where it runs; the test's own when empty
    std::wstring tempFolder;  // its folder for temporary files, when given
    std::wstring tool;        // the program; bin\tangler-check.exe when empty
    // Environment variables set for it, as name and value.
    std::vector<std::pair<std::wstring, std::wstring>> environment;
    // A run that outlasts this fails the test and is ended: a hang bound.
    DWORD boundSeconds = 500;
};

// Runs tangler-check with `arguments`.
ToolRun RunTool(const std::vector<std::wstring> &arguments, const ToolOptions &options = {});

// Where a figure of the tool's line must lie, as the platform under the
// test measures it at run time (a heap's overhead differs between Wine's
// releases and Windows).
struct FigureRange {
    double low, high;
    std::string what;  // what the range is, for a failure's message
};

// A library that does one thing wrong, and what the tool says of it: the
// checks after --only are the ones that show the behaviour (the exports
// check runs too); none means every check.
struct HostileCase {
    const char *name;
    const char *dll;  // the double's name
    std::vector<std::wstring> only;
    DWORD exitCode;
    std::set<std::string> failing;  // exactly the checks that fail
    const char *line;               // the line that names the fault
    // Where the number that the line's first group captures must lie,
    // when that is asked of the platform.
    FigureRange (*figure)() = nullptr;
};

void PrintTo(const HostileCase &c, std::ostream *out);

// Runs tangler-check with a hang bound of 1 s on the double's TANGLER.DLL,
// and expects the case's exit code, failing checks and line.
ToolRun RunHostileCase(const HostileCase &c);

// The bytes of a file, and a file made of bytes; false when it cannot be
// read or written.
bool ReadBytes(const std::wstring &path, std::string &bytes);
bool WriteBytes(const std::wstring &path, const std::string &bytes);
