// The few structures of the PE file format that tangler-check reads, under
// names of its own: the reader of the file's bytes (pe_verdict.h) builds
// without Windows' headers, for its host fuzz target too. pe_image.cpp
// checks each against windows.h. All fields are little-endian, as on every
// machine the tool runs on.
#pragma once

#include <cstdint>

namespace pe {

constexpr std::uint16_t kDosMagic = 0x5A4D;         // "MZ"
constexpr std::uint32_t kNtSignature = 0x00004550;  // "PE\0\0"

constexpr std::uint16_t kMachineI386 = 0x014C;
constexpr std::uint16_t kMachineAmd64 = 0x8664;
constexpr std::uint16_t kMachineArm64 = 0xAA64;
constexpr std::uint16_t kMachineArmNt = 0x01C4;

constexpr std::uint16_t kFileIsDll = 0x2000;  // FileHeader::characteristics

constexpr std::uint16_t kOptionalMagic32 = 0x010B;  // PE32
constexpr std::uint16_t kOptionalMagic64 = 0x020B;  // PE32+

// Indices into the optional header's data directories.
constexpr unsigned kExportDirectory = 0;
constexpr unsigned kImportDirectory = 1;
constexpr unsigned kDirectoryCount = 16;

struct DosHeader {
    std::uint16_t magic;
    std::uint16_t unused[29];
    std::int32_t ntHeaders;  // the file offset of the NT signature
};

struct FileHeader {
    std::uint16_t machine;
    std::uint16_t numberOfSections;
    std::uint32_t timeDateStamp;
    std::uint32_t pointerToSymbolTable;
    std::uint32_t numberOfSymbols;
    std::uint16_t sizeOfOptionalHeader;
    std::uint16_t characteristics;
};

struct DataDirectory {
    std::uint32_t rva;
    std::uint32_t size;
};

// The optional header, as far as the data directories, of a 32-bit image
// (PE32) and of a 64-bit one (PE32+).
struct OptionalHeader32 {
    std::uint16_t magic;
    std::uint8_t majorLinkerVersion, minorLinkerVersion;
    std::uint32_t sizeOfCode, sizeOfInitializedData, sizeOfUninitializedData;
    std::uint32_t addressOfEntryPoint, baseOfCode, baseOfData;
    std::uint32_t imageBase;
    std::uint32_t sectionAlignment, fileAlignment;
    std::uint16_t majorOsVersion, minorOsVersion, majorImageVersion, minorImageVersion;
    std::uint16_t majorSubsystemVersion, minorSubsystemVersion;
    std::uint32_t win32VersionValue;
    std::uint32_t sizeOfImage, sizeOfHeaders, checkSum;
    std::uint16_t subsystem, dllCharacteristics;
    std::uint32_t sizeOfStackReserve, sizeOfStackCommit, sizeOfHeapReserve, sizeOfHeapCommit;
    std::uint32_t loaderFlags;
    std::uint32_t numberOfRvaAndSizes;
    DataDirectory directories[kDirectoryCount];
};

struct OptionalHeader64 {
    std::uint16_t magic;
    std::uint8_t majorLinkerVersion, minorLinkerVersion;
    std::uint32_t sizeOfCode, sizeOfInitializedData, sizeOfUninitializedData;
    std::uint32_t addressOfEntryPoint, baseOfCode;
    std::uint64_t imageBase;
    std::uint32_t sectionAlignment, fileAlignment;
    std::uint16_t majorOsVersion, minorOsVersion, majorImageVersion, minorImageVersion;
    std::uint16_t majorSubsystemVersion, minorSubsystemVersion;
    std::uint32_t win32VersionValue;
    std::uint32_t sizeOfImage, sizeOfHeaders, checkSum;
    std::uint16_t subsystem, dllCharacteristics;
    std::uint64_t sizeOfStackReserve, sizeOfStackCommit, sizeOfHeapReserve, sizeOfHeapCommit;
    std::uint32_t loaderFlags;
    std::uint32_t numberOfRvaAndSizes;
    DataDirectory directories[kDirectoryCount];
};

struct SectionHeader {
    char name[8];
    std::uint32_t virtualSize;
    std::uint32_t virtualAddress;
    std::uint32_t sizeOfRawData;
    std::uint32_t pointerToRawData;
    std::uint32_t pointerToRelocations, pointerToLinenumbers;
    std::uint16_t numberOfRelocations, numberOfLinenumbers;
    std::uint32_t characteristics;
};

struct ExportDirectory {
    std::uint32_t characteristics;
    std::uint32_t timeDateStamp;
    std::uint16_t majorVersion, minorVersion;
    std::uint32_t name;
    std::uint32_t base;
    std::uint32_t numberOfFunctions;
    std::uint32_t numberOfNames;
    std::uint32_t addressOfFunctions;     // RVA of the functions' RVAs
    std::uint32_t addressOfNames;         // RVA of the names' RVAs
    std::uint32_t addressOfNameOrdinals;  // RVA of 16-bit indices into the functions
};

struct ImportDescriptor {
    std::uint32_t originalFirstThunk;
    std::uint32_t timeDateStamp;
    std::uint32_t forwarderChain;
    std::uint32_t name;
    std::uint32_t firstThunk;
};

// Where the fields that the reader uses lie in either optional header.
constexpr std::uint64_t kSizeOfImageAt = 56, kSizeOfHeadersAt = 60;

}  // namespace pe
