// Notes every font and brush that the dialog code of this test program
// makes while a GdiWatch lives, so that a test can ask which of them still
// exist. The dialog code is linked into the program and calls
// CreateFontIndirectW and CreateSolidBrush through the program's import
// address table; the watch rewrites those two slots and puts them back.
#pragma once

#include <windows.h>

#include <vector>

class GdiWatch {
public:
    GdiWatch();
    ~GdiWatch();
    GdiWatch(const GdiWatch &) = delete;
    GdiWatch &operator=(const GdiWatch &) = delete;

    // False when the program does not import both functions by name.
    bool Watching() const;
    // How many objects were made while watching, and those not deleted yet.
    std::size_t Made() const;
    std::vector<HGDIOBJ> StillAlive() const;
};
