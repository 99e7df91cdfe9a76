// What the PE headers of a DLL say: read from the file before it is loaded
// (its machine), and from the loaded image (its exported names).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct PeFileHeader {
    DWORD openError = 0;  // non-zero when the file cannot be opened
    bool isPe = false;    // an MZ stub leading to a "PE\0\0" header
    WORD machine = 0;     // IMAGE_FILE_MACHINE_*
    bool isDll = false;   // IMAGE_FILE_DLL
};

PeFileHeader ReadPeFileHeader(const std::wstring &path);

// The machine this tool itself is built for, and a name for any machine.
WORD OwnMachine();
const char *MachineName(WORD machine);

// The names in the export directory of a loaded module.
std::vector<std::string> ExportedNames(HMODULE module);
bool IsDllImage(HMODULE module);
