// Where the headers and the export directory of a DLL lie in its file, for
// tests that damage a copy of the reference TANGLER.DLL on purpose. The
// DLL is of the test's own word size. The structures are tangler-check's
// own declarations of the file format (pe_format.h).
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "pe_format.h"

// The optional header of a DLL of the test's own word size.
using OwnOptionalHeader = std::conditional_t<sizeof(void *) == 8, pe::OptionalHeader64, pe::OptionalHeader32>;
constexpr std::uint16_t kOwnMachine = sizeof(void *) == 8 ? pe::kMachineAmd64 : pe::kMachineI386;
constexpr std::uint16_t kOtherMachine = sizeof(void *) == 8 ? pe::kMachineI386 : pe::kMachineAmd64;

struct PeLayout {
    std::size_t fileHeader = 0;       // pe::FileHeader
    std::size_t optionalHeader = 0;   // OwnOptionalHeader
    std::size_t sections = 0;         // the section table
    std::size_t exportEntry = 0;      // the export directory's pe::DataDirectory
    std::size_t exportDirectory = 0;  // pe::ExportDirectory
    std::size_t exportNames = 0;      // its table of name RVAs
    std::uint32_t sizeOfImage = 0;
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

// Where in the file `rva` lies, by the section table at `sections`; false
// when no section's bytes in the file hold it.
inline bool FileOffset(const std::string &bytes, std::size_t sections, std::uint16_t count, std::uint32_t rva,
                       std::size_t &offset) {
    for (std::uint16_t i = 0; i < count; ++i) {
        const auto s = ReadAt<pe::SectionHeader>(bytes, sections + i * sizeof(pe::SectionHeader));
        if (rva >= s.virtualAddress && rva < s.virtualAddress + s.sizeOfRawData) {
            offset = s.pointerToRawData + (rva - s.virtualAddress);
            return true;
        }
    }
    return false;
}

// False when `bytes` is no PE file with an export directory in a section.
inline bool FindPeLayout(const std::string &bytes, PeLayout &layout) {
    const auto dos = ReadAt<pe::DosHeader>(bytes, 0);
    if (dos.magic != pe::kDosMagic) return false;
    layout.fileHeader = static_cast<std::size_t>(dos.ntHeaders) + 4;
    const auto file = ReadAt<pe::FileHeader>(bytes, layout.fileHeader);
    layout.optionalHeader = layout.fileHeader + sizeof file;
    const auto optional = ReadAt<OwnOptionalHeader>(bytes, layout.optionalHeader);
    layout.sizeOfImage = optional.sizeOfImage;
    layout.exportEntry = layout.optionalHeader + offsetof(OwnOptionalHeader, directories) +
                         pe::kExportDirectory * sizeof(pe::DataDirectory);
    layout.sections = layout.optionalHeader + file.sizeOfOptionalHeader;
    const auto toFile = [&](std::uint32_t rva, std::size_t &offset) {
        return FileOffset(bytes, layout.sections, file.numberOfSections, rva, offset);
    };
    const std::uint32_t exportRva = optional.directories[pe::kExportDirectory].rva;
    if (exportRva == 0 || !toFile(exportRva, layout.exportDirectory)) return false;
    const auto exports = ReadAt<pe::ExportDirectory>(bytes, layout.exportDirectory);
    return toFile(exports.addressOfNames, layout.exportNames);
}

// The names that the DLL in `bytes` exports; none when it is no DLL with
// an export directory.
inline std::vector<std::string> ExportedNames(const std::string &bytes) {
    std::vector<std::string> names;
    PeLayout layout;
    if (!FindPeLayout(bytes, layout)) return names;
    const auto file = ReadAt<pe::FileHeader>(bytes, layout.fileHeader);
    const auto exports = ReadAt<pe::ExportDirectory>(bytes, layout.exportDirectory);
    for (std::uint32_t i = 0; i < exports.numberOfNames; ++i) {
        std::size_t at = 0;
        if (!FileOffset(bytes, layout.sections, file.numberOfSections,
                        ReadAt<std::uint32_t>(bytes, layout.exportNames + i * sizeof(std::uint32_t)), at) ||
            at >= bytes.size())
            break;
        names.emplace_back(bytes.c_str() + at);
    }
    return names;
}
