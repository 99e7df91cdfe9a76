// What the PE file of a DLL says, read from the file before anything loads
// it (what it is, for which machine, whether its headers, sections and
// export directory fit the file and the image, what it imports), and from
// the loaded image (its exported names).
//
// Windows' loader answers a damaged file with a bare error code, or maps
// it and lets GetProcAddress read wherever a broken export directory
// points; the tool reads the file first so that each kind of damage gets
// words of its own, and no process of its own reads outside the image.
// Both processes read files here: the tool the DLL it is given, before any
// check; a check's process the DLLs that the library imports, and the
// loaded library's exports.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "pe_verdict.h"

struct PeFile {
    DWORD openError = 0;  // non-zero when the file cannot be opened or read
    // Empty when the file is a DLL for `machine` whose headers, sections and
    // export directory hold together; else why it cannot be one, e.g. "it is
    // a folder, not a file".
    std::string problem;
    bool otherMachine = false;          // `problem` is that it is built for another machine
    WORD machine = 0;                   // IMAGE_FILE_MACHINE_*, when it is a PE file
    std::vector<std::string> imports;   // the DLLs its import table names
    std::vector<PeImport> importTable;  // the same, with their functions
};

// `path` may be in the \\?\ form.
PeFile ReadPeFile(const std::wstring &path);

// The machine this tool itself is built for (MachineName, in pe_verdict.h,
// names any machine).
WORD OwnMachine();

// The names in the export directory of a loaded module; names and arrays
// that lie outside the image are left out.
std::vector<std::string> ExportedNames(HMODULE module);
