/*
 * Judges a DLL from its bytes on disk, without loading it, and separately lists the export names
 * of a module already loaded. ReadPeFile copies the file into a FileImage, checks the DOS header
 * and signature, then hands over to CheckHeaders, which fills in the image's sizes and sections
 * and goes on to the export and import tables. That order matters, because relative virtual
 * addresses (RVAs) can be turned into file offsets only once the sizes and sections are known. The
 * checks return an empty string when they find nothing wrong, else the text that ends up in
 * PeFile::problem.
 */
#include "pe_image.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "console.h"

namespace {

// More than any TANGLER.DLL needs; a larger file is read this far, and
// what lies beyond is taken to be there.
constexpr std::uint64_t kLargestRead = 256u << 20;

#if defined(__x86_64__) || defined(__aarch64__)
// IMAGE_OPTIONAL_HEADER has the layout of the build's own word size, so a header with the other
// magic number would be read with its fields in the wrong places.
constexpr WORD kOwnOptionalMagic = IMAGE_NT_OPTIONAL_HDR64_MAGIC;
#else
constexpr WORD kOwnOptionalMagic = IMAGE_NT_OPTIONAL_HDR32_MAGIC;
#endif

// For %lu and %lX in messages only: unsigned long has 32 bits on Windows, so the checks themselves
// compare the 64-bit values.
unsigned long Ul(std::uint64_t n) { return static_cast<unsigned long>(n); }

struct Section {
    // One byte more than the header's field, as a name of exactly eight characters has no
    // terminating zero there.
    char name[9] = {};
    DWORD rva = 0, virtualSize = 0, rawOffset = 0, rawSize = 0;
};

// The file's bytes, and where an image's relative addresses lie in them.
struct FileImage {
    std::vector<unsigned char> bytes;
    std::uint64_t fileSize = 0;  // may exceed bytes.size() for a huge file
    // Zero until CheckHeaders sets them, so InImage, Offset and Name are of use only after that.
    DWORD sizeOfImage = 0, sizeOfHeaders = 0;
    std::vector<Section> sections;

    // Compares by subtraction, so that a huge length cannot wrap the sum round. With 12 bytes,
    // offset 10 and length 3, it asks whether 3 <= 2 and refuses.
    bool Has(std::uint64_t offset, std::uint64_t length) const {
        return offset <= bytes.size() && length <= bytes.size() - offset;
    }
    // Copies instead of casting a pointer, as an offset in the file need not be aligned for T. On
    // failure `out` keeps its old value.
    template <class T>
    bool Read(std::uint64_t offset, T &out) const {
        if (!Has(offset, sizeof out)) return false;
        std::memcpy(&out, bytes.data() + offset, sizeof out);
        return true;
    }
    bool InImage(std::uint64_t rva, std::uint64_t length) const {
        return rva <= sizeOfImage && length <= sizeOfImage - rva;
    }
    // The file offset of `length` bytes at `rva`, when they lie in the
    // headers or in one section's bytes in the file.
    bool Offset(std::uint64_t rva, std::uint64_t length, std::uint64_t &offset) const {
        // The headers lie at the same place in the file as in the image, so the RVA is the offset.
        if (rva + length <= sizeOfHeaders) {
            offset = rva;
            return Has(offset, length);
        }
        for (const Section &s : sections) {
            // Bounded by rawSize, not virtualSize: the part of a section past its raw bytes is
            // zero-filled in memory and has no place in the file. For a section at RVA 0x1000 with
            // 0x200 raw bytes at offset 0x400, RVA 0x1010 gives offset 0x410, while RVA 0x1200 is
            // refused.
            if (rva < s.rva || rva + length > std::uint64_t{s.rva} + s.rawSize) continue;
            offset = s.rawOffset + (rva - s.rva);
            return Has(offset, length);
        }
        return false;
    }
    // A zero-terminated name at `rva` inside the file's bytes.
    bool Name(std::uint64_t rva, std::string &name) const {
        std::uint64_t offset = 0;
        if (!InImage(rva, 1) || !Offset(rva, 1, offset)) return false;
        // Offset has shown that at least one byte is there; the search stops at the end of the
        // bytes read, and a name with no zero before that is refused.
        const void *end = std::memchr(bytes.data() + offset, 0, bytes.size() - offset);
        if (end == nullptr) return false;
        name.assign(reinterpret_cast<const char *>(bytes.data() + offset),
                    static_cast<const unsigned char *>(end) - (bytes.data() + offset));
        return true;
    }
};

std::string NotPe() { return WindowsErrorText(ERROR_BAD_EXE_FORMAT) + "; it is not a Windows DLL at all"; }

std::string Truncated(std::uint64_t needed, std::uint64_t size) {
    return Format(
        "the file is truncated: its headers need %lu bytes and it has only %lu; the build or the copy that made it "
        "did not finish",
        Ul(needed), Ul(size));
}

// An array of `count` entries of `width` bytes at `rva`, inside the image
// and the file; else why not.
std::string CheckTable(const FileImage &image, const char *what, std::uint64_t rva, std::uint64_t count,
                       unsigned width) {
    std::uint64_t offset = 0;
    if (image.InImage(rva, count * width) && image.Offset(rva, count * width, offset)) return {};
    return Format(
        "its export directory is damaged: its table of %s (%lu entries at RVA 0x%lX) reaches outside the "
        "0x%lX-byte image or the file",
        what, Ul(count), Ul(rva), Ul(image.sizeOfImage));
}

// A DLL without an export directory passes here. Otherwise the directory is checked first, then
// its three tables as a whole, then each named export; exports that have only an ordinal are not
// looked at one by one.
std::string CheckExports(const FileImage &image, const IMAGE_DATA_DIRECTORY &entry) {
    if (entry.VirtualAddress == 0) return {};
    if (!image.InImage(entry.VirtualAddress, entry.Size))
        return Format("its export directory (0x%lX bytes at RVA 0x%lX) lies outside the 0x%lX-byte image",
                      Ul(entry.Size), Ul(entry.VirtualAddress), Ul(image.sizeOfImage));
    std::uint64_t offset = 0;
    IMAGE_EXPORT_DIRECTORY exports;
    if (!image.Offset(entry.VirtualAddress, sizeof exports, offset) || !image.Read(offset, exports))
        return Format("its export directory (at RVA 0x%lX) lies in no section of the file", Ul(entry.VirtualAddress));
    // The three checks have all run before the loop starts; the first problem in this order is the
    // one reported.
    for (const std::string &problem :
         {CheckTable(image, "addresses", exports.AddressOfFunctions, exports.NumberOfFunctions, 4),
          CheckTable(image, "names", exports.AddressOfNames, exports.NumberOfNames, 4),
          CheckTable(image, "name ordinals", exports.AddressOfNameOrdinals, exports.NumberOfNames, 2)})
        if (!problem.empty()) return problem;

    // CheckTable has just accepted these same ranges, so the results of Offset, and of the reads
    // within them below, need no second check.
    std::uint64_t names = 0, ordinals = 0, addresses = 0;
    image.Offset(exports.AddressOfNames, std::uint64_t{exports.NumberOfNames} * 4, names);
    image.Offset(exports.AddressOfNameOrdinals, std::uint64_t{exports.NumberOfNames} * 2, ordinals);
    image.Offset(exports.AddressOfFunctions, std::uint64_t{exports.NumberOfFunctions} * 4, addresses);
    for (DWORD i = 0; i < exports.NumberOfNames; ++i) {
        DWORD nameRva = 0;
        WORD ordinal = 0;
        image.Read(names + 4 * std::uint64_t{i}, nameRva);
        image.Read(ordinals + 2 * std::uint64_t{i}, ordinal);
        std::string name;
        if (!image.Name(nameRva, name))
            return Format("its export directory is damaged: the name of export %lu (RVA 0x%lX) lies outside the image",
                          Ul(i), Ul(nameRva));
        // Must come before the address is read, as the ordinal is the index into that table. With
        // 3 addresses, the ordinals 0 to 2 are valid. It counts from 0, without the directory's
        // base added.
        if (ordinal >= exports.NumberOfFunctions)
            return Format("its export directory is damaged: export %s has ordinal %u, past its table of %lu addresses",
                          name.c_str(), ordinal, Ul(exports.NumberOfFunctions));
        DWORD address = 0;
        image.Read(addresses + 4 * std::uint64_t{ordinal}, address);
        // A forwarded export passes too: its address is the RVA of a string in the export
        // directory, which is also inside the image.
        if (!image.InImage(address, 1))
            return Format("its export directory is damaged: the address of %s (RVA 0x%lX) lies outside the image",
                          name.c_str(), Ul(address));
    }
    return {};
}

// Appends the DLL names in table order, without removing duplicates. When it fails, `dlls` keeps
// the names found before the damage.
std::string ReadImports(const FileImage &image, const IMAGE_DATA_DIRECTORY &entry, std::vector<std::string> &dlls) {
    if (entry.VirtualAddress == 0) return {};
    // The table has no count: it ends at a descriptor whose Name is 0. Without one, the walk still
    // stops, when `at` leaves the image or the file's bytes.
    for (std::uint64_t at = entry.VirtualAddress;; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        std::uint64_t offset = 0;
        IMAGE_IMPORT_DESCRIPTOR descriptor;
        if (!image.InImage(at, sizeof descriptor) || !image.Offset(at, sizeof descriptor, offset) ||
            !image.Read(offset, descriptor))
            return Format("its import table (at RVA 0x%lX) reaches outside the image or the file",
                          Ul(entry.VirtualAddress));
        if (descriptor.Name == 0) return {};
        std::string name;
        if (!image.Name(descriptor.Name, name))
            return Format("its import table is damaged: the name of an imported DLL (RVA 0x%lX) lies outside the image",
                          Ul(descriptor.Name));
        dlls.push_back(name);
    }
}

// The headers from the NT signature on; the file is a PE file of some kind.
std::string CheckHeaders(FileImage &image, std::uint64_t at, PeFile &pe) {
    IMAGE_FILE_HEADER fileHeader;
    if (!image.Read(at + 4, fileHeader)) return Truncated(at + 4 + sizeof fileHeader, image.fileSize);
    // Stored before any check can fail, so the caller learns the machine even when the DLL is
    // refused.
    pe.machine = fileHeader.Machine;
    // Comes before the optional header is touched, since its layout depends on the machine; a DLL
    // for another machine gets this advice and not a report of damage.
    if (fileHeader.Machine != OwnMachine()) {
        pe.otherMachine = true;
        return WindowsErrorText(ERROR_BAD_EXE_FORMAT) + "; it is a " + MachineName(fileHeader.Machine) +
               " DLL, and this tangler-check checks " + MachineName(OwnMachine()) +
               " DLLs: use the tangler-check built for " + MachineName(fileHeader.Machine);
    }
    if ((fileHeader.Characteristics & IMAGE_FILE_DLL) == 0)
        return "it is a program (an .exe), not a DLL: build TANGLER.DLL as a DLL";

    const std::uint64_t optionalAt = at + 4 + sizeof fileHeader;
    IMAGE_OPTIONAL_HEADER optional{};
    // The part before the data directories: 112 bytes in a 64-bit image, 96 in a 32-bit one. A
    // header may list fewer directories than the structure holds, so only this part is demanded.
    const std::uint64_t fixedPart = offsetof(IMAGE_OPTIONAL_HEADER, DataDirectory);
    if (fileHeader.SizeOfOptionalHeader < fixedPart)
        return Format("its optional header is damaged: it says it is %u bytes long, less than the %lu it needs",
                      fileHeader.SizeOfOptionalHeader, Ul(fixedPart));
    if (!image.Has(optionalAt, fileHeader.SizeOfOptionalHeader))
        return Truncated(optionalAt + fileHeader.SizeOfOptionalHeader, image.fileSize);
    // Copies the shorter of the two sizes: directories that the file leaves out stay zero, and a
    // header longer than the structure cannot overrun it.
    std::memcpy(&optional, image.bytes.data() + optionalAt,
                fileHeader.SizeOfOptionalHeader < sizeof optional ? fileHeader.SizeOfOptionalHeader : sizeof optional);
    if (optional.Magic != kOwnOptionalMagic)
        return Format("its optional header is damaged: its magic number is 0x%04X where a %s DLL has 0x%04X",
                      optional.Magic, MachineName(OwnMachine()), kOwnOptionalMagic);
    image.sizeOfImage = optional.SizeOfImage;
    image.sizeOfHeaders = optional.SizeOfHeaders;
    if (optional.SizeOfHeaders > image.fileSize) return Truncated(optional.SizeOfHeaders, image.fileSize);

    // The section table follows the optional header at the size the file states, not at sizeof
    // optional.
    const std::uint64_t sectionsAt = optionalAt + fileHeader.SizeOfOptionalHeader;
    std::uint64_t needed = sectionsAt + std::uint64_t{fileHeader.NumberOfSections} * sizeof(IMAGE_SECTION_HEADER);
    if (needed > image.fileSize) return Truncated(needed, image.fileSize);
    for (WORD i = 0; i < fileHeader.NumberOfSections; ++i) {
        IMAGE_SECTION_HEADER header;
        image.Read(sectionsAt + i * sizeof header, header);
        Section section;
        std::memcpy(section.name, header.Name, 8);
        section.rva = header.VirtualAddress;
        section.virtualSize = header.Misc.VirtualSize;
        section.rawOffset = header.PointerToRawData;
        section.rawSize = header.SizeOfRawData;
        // `needed` grows to the furthest end of any section's raw bytes. A section without raw
        // bytes, such as one of zeroed data, takes no room in the file, so its offset is ignored.
        if (section.rawSize != 0 && std::uint64_t{section.rawOffset} + section.rawSize > needed)
            needed = std::uint64_t{section.rawOffset} + section.rawSize;
        // Either size can be the larger: raw data is padded to the file alignment, and zeroed data
        // exists only in memory.
        const DWORD extent = section.virtualSize > section.rawSize ? section.virtualSize : section.rawSize;
        if (!image.InImage(section.rva, extent))
            return Format(
                "its section table is damaged: section %s (0x%lX bytes at RVA 0x%lX) reaches past the "
                "0x%lX-byte image",
                section.name, Ul(extent), Ul(section.rva), Ul(image.sizeOfImage));
        image.sections.push_back(section);
    }
    if (needed > image.fileSize)
        return Format(
            "the file is truncated: its sections need %lu bytes and it has only %lu; the build or the "
            "copy that made it did not finish",
            Ul(needed), Ul(image.fileSize));

    // A directory counts only if the header's number of entries includes it and its 8 bytes lie
    // within the stated header size. In a 64-bit image with a 120-byte header, index 0 ends at 120
    // and is taken, while index 1 would end at 128 and reads as absent.
    const auto directory = [&](int index) {
        IMAGE_DATA_DIRECTORY none{};
        const bool listed = static_cast<DWORD>(index) < optional.NumberOfRvaAndSizes &&
                            fixedPart + (index + 1) * sizeof none <= fileHeader.SizeOfOptionalHeader;
        return listed ? optional.DataDirectory[index] : none;
    };
    std::string problem = CheckExports(image, directory(IMAGE_DIRECTORY_ENTRY_EXPORT));
    if (problem.empty()) problem = ReadImports(image, directory(IMAGE_DIRECTORY_ENTRY_IMPORT), pe.imports);
    return problem;
}

}  // namespace

// A non-zero openError means the file could not be opened or read, and the other fields then say
// nothing of its contents. Otherwise `problem` tells what is wrong, and is empty if the checks
// passed.
PeFile ReadPeFile(const std::wstring &path) {
    PeFile pe;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        pe.openError = GetLastError();
        return pe;
    }
    // Asked first because CreateFileW, without the flag for folders, fails on one with an access
    // error that would hide the real reason.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        pe.problem = "it is a folder, not a file: give the path of the DLL inside it";
        return pe;
    }
    // Writing is not shared, so the open fails while another program, such as a linker, still has
    // the file open for writing.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        pe.openError = GetLastError();
        return pe;
    }
    FileImage image;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) pe.openError = GetLastError();
    image.fileSize = static_cast<std::uint64_t>(size.QuadPart);
    image.bytes.resize(static_cast<std::size_t>(image.fileSize < kLargestRead ? image.fileSize : kLargestRead));
    // Reads at most 1 MB at a time, going on from what each call really delivered. If the size
    // could not be had, openError is set and the loop does not run.
    for (std::size_t done = 0; pe.openError == 0 && done < image.bytes.size();) {
        DWORD got = 0;
        const DWORD want =
            static_cast<DWORD>(image.bytes.size() - done < (1u << 20) ? image.bytes.size() - done : (1u << 20));
        if (!ReadFile(file, image.bytes.data() + done, want, &got, nullptr))
            pe.openError = GetLastError();
        else if (got == 0)
            image.bytes.resize(done);  // shorter than it said: what was read counts
        done += got;
    }
    CloseHandle(file);
    if (pe.openError != 0) return pe;

    if (image.fileSize == 0) {
        pe.problem = "the file is empty (0 bytes): the build or the copy that made it did not finish";
        return pe;
    }
    IMAGE_DOS_HEADER dos;
    // A negative offset is refused before the cast below would make it a huge unsigned one.
    if (!image.Read(0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0) {
        pe.problem = NotPe();
        return pe;
    }
    const auto at = static_cast<std::uint64_t>(dos.e_lfanew);
    DWORD signature = 0;
    if (!image.Read(at, signature)) {
        pe.problem = Format(
            "the file is truncated: its MS-DOS header points at the Windows headers at offset %lu, past the end of "
            "its %lu bytes",
            Ul(at), Ul(image.fileSize));
        return pe;
    }
    pe.problem = signature == IMAGE_NT_SIGNATURE ? CheckHeaders(image, at, pe) : NotPe();
    return pe;
}

// The machine this program was compiled for, not the one Windows runs on: a 32-bit build gives
// I386 on 64-bit Windows too.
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

// `module` must be an image that the loader has mapped, as its DOS and NT headers are followed
// unchecked. An image without usable exports gives an empty list.
std::vector<std::string> ExportedNames(HMODULE module) {
    // A loaded image is laid out by section, so relative virtual addresses
    // are offsets from the module's base; each one is checked against the
    // image's size before it is read.
    std::vector<std::string> names;
    const auto *base = reinterpret_cast<const unsigned char *>(module);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const std::uint64_t size = nt->OptionalHeader.SizeOfImage;
    const auto inside = [size](std::uint64_t rva, std::uint64_t length) { return rva <= size && length <= size - rva; };
    if (nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_EXPORT) return names;
    const IMAGE_DATA_DIRECTORY &entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (entry.VirtualAddress == 0 || !inside(entry.VirtualAddress, sizeof(IMAGE_EXPORT_DIRECTORY))) return names;
    const auto *exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base + entry.VirtualAddress);
    if (!inside(exports->AddressOfNames, std::uint64_t{exports->NumberOfNames} * 4)) return names;
    const auto *nameRvas = reinterpret_cast<const DWORD *>(base + exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        // A name outside the image is skipped, so the list can be shorter than NumberOfNames;
        // CheckExports refuses the file in the same case.
        if (!inside(nameRvas[i], 1)) continue;
        const auto *name = reinterpret_cast<const char *>(base + nameRvas[i]);
        // The search is bounded by the image's end: with size 0x3000 and a name at 0x2FFE, two
        // bytes are looked at. Without a zero, the name is whatever reaches that end.
        const auto *end =
            static_cast<const char *>(std::memchr(name, '\0', static_cast<std::size_t>(size - nameRvas[i])));
        names.emplace_back(name, end != nullptr ? end : name + (size - nameRvas[i]));
    }
    return names;
}
