/*
 * Reads a DLL's file into memory, has JudgePeBytes judge the bytes and copies the verdict into a
 * PeFile; separately, lists the export names of a module that is already mapped. ReadPeFile stops
 * at the first step that fails and leaves the reason in openError (a Windows error) or in problem
 * (words), so a caller has to look at both. The static_asserts tie the layouts and constants of
 * pe_format.h, which the judge works with, to those of windows.h, so a mismatch stops the build.
 */
#include "pe_image.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "console.h"
#include "pe_format.h"

namespace {

// More than any TANGLER.DLL needs: a larger file is not read.
constexpr std::uint64_t kLargestRead = 256u << 20;

// The reader's own declarations of the file format are Windows' own.
static_assert(sizeof(pe::DosHeader) == sizeof(IMAGE_DOS_HEADER) &&
              offsetof(pe::DosHeader, ntHeaders) == offsetof(IMAGE_DOS_HEADER, e_lfanew));
// Equal sizes alone would miss two swapped fields of the same width, so offsets are compared too.
static_assert(sizeof(pe::FileHeader) == sizeof(IMAGE_FILE_HEADER) &&
              offsetof(pe::FileHeader, sizeOfOptionalHeader) == offsetof(IMAGE_FILE_HEADER, SizeOfOptionalHeader) &&
              offsetof(pe::FileHeader, characteristics) == offsetof(IMAGE_FILE_HEADER, Characteristics));
static_assert(sizeof(pe::OptionalHeader32) == sizeof(IMAGE_OPTIONAL_HEADER32) &&
              offsetof(pe::OptionalHeader32, sizeOfImage) == offsetof(IMAGE_OPTIONAL_HEADER32, SizeOfImage) &&
              offsetof(pe::OptionalHeader32, sizeOfHeaders) == offsetof(IMAGE_OPTIONAL_HEADER32, SizeOfHeaders) &&
              offsetof(pe::OptionalHeader32, numberOfRvaAndSizes) ==
                  offsetof(IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes) &&
              offsetof(pe::OptionalHeader32, directories) == offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory));
static_assert(sizeof(pe::OptionalHeader64) == sizeof(IMAGE_OPTIONAL_HEADER64) &&
              offsetof(pe::OptionalHeader64, sizeOfImage) == offsetof(IMAGE_OPTIONAL_HEADER64, SizeOfImage) &&
              offsetof(pe::OptionalHeader64, sizeOfHeaders) == offsetof(IMAGE_OPTIONAL_HEADER64, SizeOfHeaders) &&
              offsetof(pe::OptionalHeader64, numberOfRvaAndSizes) ==
                  offsetof(IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes) &&
              offsetof(pe::OptionalHeader64, directories) == offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory));
// One offset serves both kinds of header: PE32 has two 4-byte fields (BaseOfData, ImageBase) where
// PE32+ has one 8-byte ImageBase, so SizeOfImage is at 56 and SizeOfHeaders at 60 in both.
static_assert(pe::kSizeOfImageAt == offsetof(IMAGE_OPTIONAL_HEADER32, SizeOfImage) &&
              pe::kSizeOfHeadersAt == offsetof(IMAGE_OPTIONAL_HEADER64, SizeOfHeaders));
static_assert(sizeof(pe::DataDirectory) == sizeof(IMAGE_DATA_DIRECTORY));
static_assert(sizeof(pe::SectionHeader) == sizeof(IMAGE_SECTION_HEADER) &&
              offsetof(pe::SectionHeader, virtualAddress) == offsetof(IMAGE_SECTION_HEADER, VirtualAddress) &&
              offsetof(pe::SectionHeader, pointerToRawData) == offsetof(IMAGE_SECTION_HEADER, PointerToRawData));
static_assert(sizeof(pe::ExportDirectory) == sizeof(IMAGE_EXPORT_DIRECTORY) &&
              offsetof(pe::ExportDirectory, numberOfFunctions) == offsetof(IMAGE_EXPORT_DIRECTORY, NumberOfFunctions) &&
              offsetof(pe::ExportDirectory, addressOfNameOrdinals) ==
                  offsetof(IMAGE_EXPORT_DIRECTORY, AddressOfNameOrdinals));
static_assert(sizeof(pe::ImportDescriptor) == sizeof(IMAGE_IMPORT_DESCRIPTOR) &&
              offsetof(pe::ImportDescriptor, name) == offsetof(IMAGE_IMPORT_DESCRIPTOR, Name));
static_assert(pe::kDosMagic == IMAGE_DOS_SIGNATURE && pe::kNtSignature == IMAGE_NT_SIGNATURE &&
              pe::kMachineI386 == IMAGE_FILE_MACHINE_I386 && pe::kMachineAmd64 == IMAGE_FILE_MACHINE_AMD64 &&
              pe::kMachineArm64 == IMAGE_FILE_MACHINE_ARM64 && pe::kMachineArmNt == IMAGE_FILE_MACHINE_ARMNT &&
              pe::kFileIsDll == IMAGE_FILE_DLL && pe::kOptionalMagic32 == IMAGE_NT_OPTIONAL_HDR32_MAGIC &&
              pe::kOptionalMagic64 == IMAGE_NT_OPTIONAL_HDR64_MAGIC &&
              pe::kExportDirectory == IMAGE_DIRECTORY_ENTRY_EXPORT &&
              pe::kImportDirectory == IMAGE_DIRECTORY_ENTRY_IMPORT &&
              pe::kDirectoryCount == IMAGE_NUMBEROF_DIRECTORY_ENTRIES);

// All of the open `file` into `bytes`: 0, or the Windows error. A file
// that reads without an error but is not to be judged (too large, or
// shorter than its size said) gives 0, and `problem` says why.
DWORD ReadWholeFile(HANDLE file, std::vector<unsigned char> &bytes, std::string &problem) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) return GetLastError();
    const auto fileSize = static_cast<std::uint64_t>(size.QuadPart);
    // Checked before the resize, so that an oversized file costs no memory; a file of exactly 256
    // MiB is still read.
    if (fileSize > kLargestRead) {
        problem = Format(
            "the file is %llu bytes long, more than the %lu MiB that tangler-check reads: no "
            "TANGLER.DLL is that large",
            static_cast<unsigned long long>(fileSize), Ul(kLargestRead >> 20));
        return 0;
    }
    // The size is fixed here: bytes added to the file later are not read. An empty file skips the
    // loop and is left to JudgePeBytes, which has its own words for it.
    bytes.resize(static_cast<std::size_t>(fileSize));
    for (std::size_t done = 0; done < bytes.size();) {
        DWORD got = 0;
        // At most 1 MiB a turn, which also keeps the count within a DWORD: 2.5 MiB is asked for as
        // 1, 1 and 0.5 MiB. ReadFile may give less than asked, so progress goes by `got`.
        const DWORD want = static_cast<DWORD>(bytes.size() - done < (1u << 20) ? bytes.size() - done : (1u << 20));
        if (!ReadFile(file, bytes.data() + done, want, &got, nullptr)) return GetLastError();
        // Judged on the bytes read, or not at all: what a file that is
        // still being written holds is not yet the DLL.
        if (got == 0) {
            problem =
                "the file changed or shrank while it was read: the build or the copy that makes it has not "
                "finished; check it once it has";
            return 0;
        }
        done += got;
    }
    return 0;
}

}  // namespace

PeFile ReadPeFile(const std::wstring &path) {
    PeFile pe;
    // Asked before opening, because CreateFileW refuses a folder with a plain "access denied",
    // which would hide the real mistake.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        pe.openError = GetLastError();
        return pe;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        pe.problem = "it is a folder, not a file: give the path of the DLL inside it";
        return pe;
    }
    // Without FILE_SHARE_WRITE the open fails while another process holds the file open for
    // writing, and no one can open it for writing until the handle is closed. Renaming and
    // deleting stay possible.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        pe.openError = GetLastError();
        return pe;
    }
    std::vector<unsigned char> bytes;  // all of the file
    pe.openError = ReadWholeFile(file, bytes, pe.problem);
    // ReadWholeFile has already returned its error code by value, so closing the handle cannot
    // overwrite it.
    CloseHandle(file);
    if (pe.openError != 0 || !pe.problem.empty()) return pe;

    const PeVerdict verdict = JudgePeBytes(bytes.data(), bytes.size(), OwnMachine());
    // Copied whatever the verdict: for a damaged import table, imports holds the DLLs read before
    // the fault.
    pe.machine = verdict.machine;
    pe.imports = verdict.imports;
    pe.importTable = verdict.importTable;
    pe.otherMachine = verdict.kind == PeVerdict::kOtherMachine;
    // The system's own words for a file that it would not load as a DLL
    // at all, before the reader's.
    pe.problem = verdict.kind == PeVerdict::kNotPe || verdict.kind == PeVerdict::kOtherMachine
                     ? WindowsErrorText(ERROR_BAD_EXE_FORMAT) + "; " + verdict.problem
                     : verdict.problem;
    return pe;
}

// Decided by the compiler's target, not by the running system: a 32-bit build on 64-bit Windows
// answers I386, the only kind of DLL its process can load. A target not listed here stops the
// build.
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

// `module` must be mapped as an image and stay loaded during the call; a handle from
// LOAD_LIBRARY_AS_DATAFILE will not do. The names are copies in the order of the name table, and
// exports that have only an ordinal do not appear.
std::vector<std::string> ExportedNames(HMODULE module) {
    // A loaded image is laid out by section, so relative virtual addresses
    // are offsets from the module's base; each one is checked against the
    // image's size before it is read.
    std::vector<std::string> names;
    const auto *base = reinterpret_cast<const unsigned char *>(module);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const std::uint64_t size = nt->OptionalHeader.SizeOfImage;
    // Subtracts instead of adding, so no sum can wrap: with size 0x5000, rva 0x4FF0 and length
    // 0x20, only 0x10 bytes are left and the answer is false.
    const auto inside = [size](std::uint64_t rva, std::uint64_t length) { return rva <= size && length <= size - rva; };
    if (nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_EXPORT) return names;
    const IMAGE_DATA_DIRECTORY &entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (entry.VirtualAddress == 0 || !inside(entry.VirtualAddress, sizeof(IMAGE_EXPORT_DIRECTORY))) return names;
    const auto *exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base + entry.VirtualAddress);
    // Widened before multiplying: in 32 bits, 0x40000001 names times 4 would wrap to 4 and pass.
    if (!inside(exports->AddressOfNames, std::uint64_t{exports->NumberOfNames} * 4)) return names;
    const auto *nameRvas = reinterpret_cast<const DWORD *>(base + exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        // Drops this name only and goes on with the next; it also guarantees memchr below at least
        // one byte to search.
        if (!inside(nameRvas[i], 1)) continue;
        const auto *name = reinterpret_cast<const char *>(base + nameRvas[i]);
        // The search ends with the image: a name without a terminator is cut off there.
        const auto *end =
            static_cast<const char *>(std::memchr(name, '\0', static_cast<std::size_t>(size - nameRvas[i])));
        names.emplace_back(name, end != nullptr ? end : name + (size - nameRvas[i]));
    }
    return names;
}
