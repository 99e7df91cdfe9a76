#include "pe_image.h"

#include <cstring>

PeFileHeader ReadPeFileHeader(const std::wstring &path) {
    PeFileHeader header;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        header.openError = GetLastError();
        return header;
    }
    // The DOS stub and the NT headers sit in the first page of any image
    // that the loader accepts.
    unsigned char page[4096] = {};
    DWORD got = 0;
    if (!ReadFile(file, page, sizeof page, &got, nullptr)) header.openError = GetLastError();
    CloseHandle(file);
    if (header.openError != 0 || got < sizeof(IMAGE_DOS_HEADER)) return header;

    IMAGE_DOS_HEADER dos;
    std::memcpy(&dos, page, sizeof dos);
    if (dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0) return header;
    const auto at = static_cast<DWORD>(dos.e_lfanew);
    if (at > got || got - at < sizeof(DWORD) + sizeof(IMAGE_FILE_HEADER)) return header;
    DWORD signature;
    std::memcpy(&signature, page + at, sizeof signature);
    if (signature != IMAGE_NT_SIGNATURE) return header;
    IMAGE_FILE_HEADER fileHeader;
    std::memcpy(&fileHeader, page + at + sizeof signature, sizeof fileHeader);
    header.isPe = true;
    header.machine = fileHeader.Machine;
    header.isDll = (fileHeader.Characteristics & IMAGE_FILE_DLL) != 0;
    return header;
}

WORD OwnMachine() {
#if defined(__x86_64__)
    return IMAGE_FILE_MACHINE_AMD64;
#elif defined(__i386__)
    return IMAGE_FILE_MACHINE_I386;
#elif defined(__aarch64__)
    return IMAGE_FILE_MACHINE_ARM64;
#else
#error "unknown target machine"
#endif
}

const char *MachineName(WORD machine) {
    switch (machine) {
    case IMAGE_FILE_MACHINE_I386:
        return "32-bit x86";
    case IMAGE_FILE_MACHINE_AMD64:
        return "64-bit x64";
    case IMAGE_FILE_MACHINE_ARM64:
        return "64-bit ARM";
    case IMAGE_FILE_MACHINE_ARMNT:
        return "32-bit ARM";
    default:
        return "unknown-machine";
    }
}

namespace {

const IMAGE_NT_HEADERS *NtHeaders(HMODULE module) {
    const auto *base = reinterpret_cast<const unsigned char *>(module);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    return reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
}

}  // namespace

bool IsDllImage(HMODULE module) { return (NtHeaders(module)->FileHeader.Characteristics & IMAGE_FILE_DLL) != 0; }

std::vector<std::string> ExportedNames(HMODULE module) {
    // A loaded image is laid out by section, so relative virtual addresses
    // are offsets from the module's base.
    std::vector<std::string> names;
    const auto *base = reinterpret_cast<const unsigned char *>(module);
    const IMAGE_DATA_DIRECTORY &entry = NtHeaders(module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (entry.VirtualAddress == 0 || entry.Size < sizeof(IMAGE_EXPORT_DIRECTORY)) return names;
    const auto *exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base + entry.VirtualAddress);
    const auto *nameRvas = reinterpret_cast<const DWORD *>(base + exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        names.emplace_back(reinterpret_cast<const char *>(base + nameRvas[i]));
    return names;
}
