// tangler-check.exe run as an author runs it, from a test: started as a
// child process with its output and exit code read back.
#pragma once

#include <windows.h>

#include <set>
#include <string>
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

    // Whether any line holds a match of the pattern (Matches).
    bool HasLine(const std::string &pattern) const;
    // The check names of the PASS or FAIL lines.
    std::set<std::string> Checks(const char *status) const;
    std::string Output() const;
};

// Runs bin\tangler-check.exe with `arguments` in `folder` (the test's own
// when empty); `tempFolder`, when given, is the tool's folder for temporary
// files. A run that outlasts a hang bound fails the test and is ended.
ToolRun RunTool(const std::vector<std::wstring> &arguments, const std::wstring &folder = {},
                const std::wstring &tempFolder = {});

// The bytes of a file, and a file made of bytes; false when it cannot be
// read or written.
bool ReadBytes(const std::wstring &path, std::string &bytes);
bool WriteBytes(const std::wstring &path, const std::string &bytes);
