// Where the headers and the export directory of a DLL lie in its file, for
// tests that damage a copy of the reference TANGLER.DLL on purpose. The
// DLL is of the test's own word size.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <string>

struct PeLayout {
    std::size_t fileHeader = 0;       // IMAGE_FILE_HEADER
    std::size_t optionalHeader = 0;   // IMAGE_OPTIONAL_HEADER
    std::size_t sections = 0;         // the section table
    std::size_t exportEntry = 0;      // the export directory's IMAGE_DATA_DIRECTORY
    std::size_t exportDirectory = 0;  // IMAGE_EXPORT_DIRECTORY
    std::size_t exportNames = 0;      // its table of name RVAs
    DWORD sizeOfImage = 0;
};

template <class T>
T ReadAt(const std::string &bytes, std::size_t at) {
    T value{};
    if (at + sizeof value <= bytes.size()) std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

template <class T>
void WriteAt(std::string &bytes, std::size_t at, const T &value) {
    if (at + sizeof value <= bytes.size()) std::memcpy(&bytes[at], &value, sizeof value);
}

// False when `bytes` is no PE file with an export directory in a section.
inline bool FindPeLayout(const std::string &bytes, PeLayout &layout) {
    const auto dos = ReadAt<IMAGE_DOS_HEADER>(bytes, 0);
    if (dos.e_magic != IMAGE_DOS_SIGNATURE) return false;
    layout.fileHeader = static_cast<std::size_t>(dos.e_lfanew) + 4;
    const auto file = ReadAt<IMAGE_FILE_HEADER>(bytes, layout.fileHeader);
    layout.optionalHeader = layout.fileHeader + sizeof file;
    const auto optional = ReadAt<IMAGE_OPTIONAL_HEADER>(bytes, layout.optionalHeader);
    layout.sizeOfImage = optional.SizeOfImage;
    layout.exportEntry = layout.optionalHeader + offsetof(IMAGE_OPTIONAL_HEADER, DataDirectory) +
                         IMAGE_DIRECTORY_ENTRY_EXPORT * sizeof(IMAGE_DATA_DIRECTORY);
    layout.sections = layout.optionalHeader + file.SizeOfOptionalHeader;
    const auto toFile = [&](DWORD rva, std::size_t &offset) {
        for (WORD i = 0; i < file.NumberOfSections; ++i) {
            const auto s = ReadAt<IMAGE_SECTION_HEADER>(bytes, layout.sections + i * sizeof(IMAGE_SECTION_HEADER));
            if (rva >= s.VirtualAddress && rva < s.VirtualAddress + s.SizeOfRawData) {
                offset = s.PointerToRawData + (rva - s.VirtualAddress);
                return true;
            }
        }
        return false;
    };
    const DWORD exportRva = optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT].VirtualAddress;
    if (exportRva == 0 || !toFile(exportRva, layout.exportDirectory)) return false;
    const auto exports = ReadAt<IMAGE_EXPORT_DIRECTORY>(bytes, layout.exportDirectory);
    return toFile(exports.AddressOfNames, layout.exportNames);
}
