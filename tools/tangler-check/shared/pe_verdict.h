// The judge of a DLL's file bytes: whether its headers, sections, export
// directory and import names hold together, for the machine the tool
// checks. It reads nothing but the bytes it is given, and needs no Windows
// header: the host fuzz target (tests/tools/pe_fuzz) builds it as is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One DLL of the import table, and the functions imported from it by name
// (those imported by ordinal are left out).
struct PeImport {
    std::string dll;
    std::vector<std::string> functions;
};

struct PeVerdict {
    enum Kind {
        kDll,           // a DLL for the machine asked for, whole
        kNotPe,         // no PE file at all
        kOtherMachine,  // a PE file for another machine
        kDamaged,       // a PE file of the right machine, but not a DLL or damaged
    } kind = kDll;
    // What is wrong, in words of its own, e.g. "it is a program (an .exe),
    // not a DLL"; empty for kDll. For kNotPe and kOtherMachine the words
    // follow the system's text for a bad executable format.
    std::string problem;
    std::uint16_t machine = 0;         // pe::kMachine*, when it is a PE file
    std::vector<std::string> imports;  // the DLLs its import table names
    // The same, with the functions: as far as the table of each DLL's
    // functions can be read (the loader refuses a file whose table is
    // damaged, and the tool says so then).
    std::vector<PeImport> importTable;
};

// `size` bytes at `bytes`, all of the file. `machine` is the pe::kMachine*
// whose DLLs are wanted: a 32-bit machine means PE32 headers, a 64-bit one
// PE32+.
PeVerdict JudgePeBytes(const unsigned char *bytes, std::size_t size, std::uint16_t machine);

// "32-bit x86", "64-bit x64", ...
const char *MachineName(std::uint16_t machine);
