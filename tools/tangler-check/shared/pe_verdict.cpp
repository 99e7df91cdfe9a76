#include "pe_verdict.h"

#include <cstddef>
#include <cstring>
#include <utility>

#include "pe_format.h"
#include "text_format.h"

namespace {

struct Section {
    char name[9] = {};
    std::uint32_t rva = 0, virtualSize = 0, rawOffset = 0, rawSize = 0;
};

// The file's bytes, and where an image's relative addresses lie in them.
struct FileImage {
    const unsigned char *bytes = nullptr;
    std::uint64_t size = 0;
    std::uint32_t sizeOfImage = 0, sizeOfHeaders = 0;
    std::vector<Section> sections;

    bool Has(std::uint64_t offset, std::uint64_t length) const { return offset <= size && length <= size - offset; }
    template <class T>
    bool Read(std::uint64_t offset, T &out) const {
        if (!Has(offset, sizeof out)) return false;
        std::memcpy(&out, bytes + offset, sizeof out);
        return true;
    }
    bool InImage(std::uint64_t rva, std::uint64_t length) const {
        return rva <= sizeOfImage && length <= sizeOfImage - rva;
    }
    // The file offset of `length` bytes at `rva`, when they lie in the
    // headers or in one section's bytes in the file.
    bool FindOffset(std::uint64_t rva, std::uint64_t length, std::uint64_t &offset) const {
        if (rva + length <= sizeOfHeaders) {
            offset = rva;
            return Has(offset, length);
        }
        for (const Section &s : sections) {
            if (rva < s.rva || rva + length > std::uint64_t{s.rva} + s.rawSize) continue;
            offset = s.rawOffset + (rva - s.rva);
            return Has(offset, length);
        }
        return false;
    }
    // A zero-terminated name at `rva` inside the file's bytes.
    bool ReadName(std::uint64_t rva, std::string &name) const {
        std::uint64_t offset = 0;
        if (!InImage(rva, 1) || !FindOffset(rva, 1, offset)) return false;
        const void *end = std::memchr(bytes + offset, 0, static_cast<std::size_t>(size - offset));
        if (end == nullptr) return false;
        name.assign(reinterpret_cast<const char *>(bytes + offset),
                    static_cast<const unsigned char *>(end) - (bytes + offset));
        return true;
    }
};

bool Is64Bit(std::uint16_t machine) { return machine == pe::kMachineAmd64 || machine == pe::kMachineArm64; }

std::string TruncatedText(std::uint64_t needed, std::uint64_t size) {
    return Format(
        "the file is truncated: its headers need %lu bytes and it has only %lu; the build or the copy that made it "
        "did not finish",
        Ul(needed), Ul(size));
}

// Empty when an array of `count` entries of `width` bytes at `rva` lies
// inside the image and the file; else why not.
std::string TableProblem(const FileImage &image, const char *what, std::uint64_t rva, std::uint64_t count,
                         unsigned width) {
    std::uint64_t offset = 0;
    if (image.InImage(rva, count * width) && image.FindOffset(rva, count * width, offset)) return {};
    return Format(
        "its export directory is damaged: its table of %s (%lu entries at RVA 0x%lX) reaches outside the "
        "0x%lX-byte image or the file",
        what, Ul(count), Ul(rva), Ul(image.sizeOfImage));
}

// Empty when the export directory and its tables lie inside the image and
// the file, and each name and address of an export does; else the first
// that does not.
std::string ExportsProblem(const FileImage &image, const pe::DataDirectory &entry) {
    if (entry.rva == 0) return {};
    if (!image.InImage(entry.rva, entry.size))
        return Format("its export directory (0x%lX bytes at RVA 0x%lX) lies outside the 0x%lX-byte image",
                      Ul(entry.size), Ul(entry.rva), Ul(image.sizeOfImage));
    std::uint64_t offset = 0;
    pe::ExportDirectory exports;
    if (!image.FindOffset(entry.rva, sizeof exports, offset) || !image.Read(offset, exports))
        return Format("its export directory (at RVA 0x%lX) lies in no section of the file", Ul(entry.rva));
    for (const std::string &problem :
         {TableProblem(image, "addresses", exports.addressOfFunctions, exports.numberOfFunctions, 4),
          TableProblem(image, "names", exports.addressOfNames, exports.numberOfNames, 4),
          TableProblem(image, "name ordinals", exports.addressOfNameOrdinals, exports.numberOfNames, 2)})
        if (!problem.empty()) return problem;

    std::uint64_t names = 0, ordinals = 0, addresses = 0;
    image.FindOffset(exports.addressOfNames, std::uint64_t{exports.numberOfNames} * 4, names);
    image.FindOffset(exports.addressOfNameOrdinals, std::uint64_t{exports.numberOfNames} * 2, ordinals);
    image.FindOffset(exports.addressOfFunctions, std::uint64_t{exports.numberOfFunctions} * 4, addresses);
    for (std::uint32_t i = 0; i < exports.numberOfNames; ++i) {
        std::uint32_t nameRva = 0;
        std::uint16_t ordinal = 0;
        image.Read(names + 4 * std::uint64_t{i}, nameRva);
        image.Read(ordinals + 2 * std::uint64_t{i}, ordinal);
        std::string name;
        if (!image.ReadName(nameRva, name))
            return Format("its export directory is damaged: the name of export %lu (RVA 0x%lX) lies outside the image",
                          Ul(i), Ul(nameRva));
        if (ordinal >= exports.numberOfFunctions)
            return Format("its export directory is damaged: export %s has ordinal %u, past its table of %lu addresses",
                          name.c_str(), ordinal, Ul(exports.numberOfFunctions));
        std::uint32_t address = 0;
        image.Read(addresses + 4 * std::uint64_t{ordinal}, address);
        if (!image.InImage(address, 1))
            return Format("its export directory is damaged: the address of %s (RVA 0x%lX) lies outside the image",
                          name.c_str(), Ul(address));
    }
    return {};
}

// More functions than any DLL exports: a table that goes on is damaged.
constexpr std::uint32_t kLargestImportCount = 1u << 16;

// The names of the functions in the lookup table at `rva` (entries of 4
// or 8 bytes, up to a zero one), as far as they can be read.
std::vector<std::string> ImportedFunctions(const FileImage &image, std::uint64_t rva, bool wide) {
    std::vector<std::string> functions;
    const unsigned width = wide ? 8 : 4;
    for (std::uint32_t i = 0; i < kLargestImportCount; ++i) {
        std::uint64_t offset = 0, entry = 0;
        if (!image.InImage(rva + std::uint64_t{i} * width, width) ||
            !image.FindOffset(rva + std::uint64_t{i} * width, width, offset))
            break;
        if (wide) {
            if (!image.Read(offset, entry)) break;
        } else {
            std::uint32_t narrow = 0;
            if (!image.Read(offset, narrow)) break;
            entry = narrow;
        }
        if (entry == 0) break;
        // By ordinal: the top bit set.
        if ((entry >> (wide ? 63 : 31)) != 0) continue;
        std::string name;
        // A 2-byte hint, then the name.
        if ((entry >> 32) != 0 || !image.ReadName(entry + 2, name)) break;
        functions.push_back(name);
    }
    return functions;
}

// Reads the import table into `verdict`; empty when each of its entries,
// and the name of each imported DLL, lies inside the image and the file,
// else the first that does not.
std::string ImportsProblem(const FileImage &image, const pe::DataDirectory &entry, bool wide, PeVerdict &verdict) {
    std::vector<std::string> &dlls = verdict.imports;
    if (entry.rva == 0) return {};
    for (std::uint64_t at = entry.rva;; at += sizeof(pe::ImportDescriptor)) {
        std::uint64_t offset = 0;
        pe::ImportDescriptor descriptor;
        if (!image.InImage(at, sizeof descriptor) || !image.FindOffset(at, sizeof descriptor, offset) ||
            !image.Read(offset, descriptor))
            return Format("its import table (at RVA 0x%lX) reaches outside the image or the file", Ul(entry.rva));
        if (descriptor.name == 0) return {};
        std::string name;
        if (!image.ReadName(descriptor.name, name))
            return Format("its import table is damaged: the name of an imported DLL (RVA 0x%lX) lies outside the image",
                          Ul(descriptor.name));
        dlls.push_back(name);
        const std::uint32_t lookup = descriptor.originalFirstThunk != 0 ? descriptor.originalFirstThunk
                                                                        : descriptor.firstThunk;
        verdict.importTable.push_back({name, ImportedFunctions(image, lookup, wide)});
    }
}

// The optional header's fields that the reader uses, from either kind.
struct Optional {
    std::uint16_t magic = 0;
    std::uint32_t sizeOfImage = 0, sizeOfHeaders = 0, numberOfRvaAndSizes = 0;
    std::uint64_t directoriesAt = 0;  // offset of the data directories in the optional header
};

// The optional header, of which the file holds `available` bytes (which
// the caller has found in the file); false when they are fewer than its
// fixed part (up to its data directories).
template <class Header>
bool ReadOptional(const FileImage &image, std::uint64_t at, std::uint64_t available, Optional &optional) {
    constexpr std::uint64_t fixedPart = offsetof(Header, directories);
    if (available < fixedPart || !image.Has(at, available)) return false;
    // As much of the header as the file says it has, up to its whole
    // size: the directories it lacks stay zero.
    Header header{};
    std::memcpy(&header, image.bytes + at,
                static_cast<std::size_t>(available < sizeof header ? available : sizeof header));
    optional.magic = header.magic;
    optional.sizeOfImage = header.sizeOfImage;
    optional.sizeOfHeaders = header.sizeOfHeaders;
    optional.numberOfRvaAndSizes = header.numberOfRvaAndSizes;
    optional.directoriesAt = fixedPart;
    return true;
}

// What the bytes came to: the verdict's kind and, for all but a whole DLL,
// what is wrong.
struct Finding {
    PeVerdict::Kind kind = PeVerdict::kDll;
    std::string problem;
};

Finding Damaged(std::string problem) { return {PeVerdict::kDamaged, std::move(problem)}; }
Finding NotPe() { return {PeVerdict::kNotPe, "it is not a Windows DLL at all"}; }

// Empty when the section table lies in the file and each section inside
// the image; else why not. The sections go into `image`, and the bytes of
// the file that they need grow `needed`.
std::string SectionsProblem(FileImage &image, std::uint64_t sectionsAt, std::uint16_t count, std::uint64_t &needed) {
    for (std::uint16_t i = 0; i < count; ++i) {
        pe::SectionHeader header;
        if (!image.Read(sectionsAt + i * sizeof header, header))
            return TruncatedText(sectionsAt + (i + 1) * sizeof header, image.size);
        Section section;
        std::memcpy(section.name, header.name, 8);
        section.rva = header.virtualAddress;
        section.virtualSize = header.virtualSize;
        section.rawOffset = header.pointerToRawData;
        section.rawSize = header.sizeOfRawData;
        if (section.rawSize != 0 && std::uint64_t{section.rawOffset} + section.rawSize > needed)
            needed = std::uint64_t{section.rawOffset} + section.rawSize;
        const std::uint32_t extent = section.virtualSize > section.rawSize ? section.virtualSize : section.rawSize;
        if (!image.InImage(section.rva, extent))
            return Format(
                "its section table is damaged: section %s (0x%lX bytes at RVA 0x%lX) reaches past the "
                "0x%lX-byte image",
                section.name, Ul(extent), Ul(section.rva), Ul(image.sizeOfImage));
        image.sections.push_back(section);
    }
    return {};
}

// Empty when the optional header, of `size` bytes at `at`, is whole and of
// the kind that `machine`'s DLLs have, and the file holds the headers it
// names; else why not. Its fields go into `optional`, its sizes into
// `image`.
std::string OptionalHeaderProblem(FileImage &image, std::uint64_t at, std::uint16_t size, std::uint16_t machine,
                                  Optional &optional) {
    const bool wide = Is64Bit(machine);
    const std::uint64_t fixedPart = wide ? offsetof(pe::OptionalHeader64, directories)
                                         : offsetof(pe::OptionalHeader32, directories);
    if (size < fixedPart)
        return Format("its optional header is damaged: it says it is %u bytes long, less than the %lu it needs", size,
                      Ul(fixedPart));
    if (!image.Has(at, size)) return TruncatedText(at + size, image.size);
    if (wide)
        ReadOptional<pe::OptionalHeader64>(image, at, size, optional);
    else
        ReadOptional<pe::OptionalHeader32>(image, at, size, optional);
    const std::uint16_t magic = wide ? pe::kOptionalMagic64 : pe::kOptionalMagic32;
    if (optional.magic != magic)
        return Format("its optional header is damaged: its magic number is 0x%04X where a %s DLL has 0x%04X",
                      optional.magic, MachineName(machine), magic);
    image.sizeOfImage = optional.sizeOfImage;
    image.sizeOfHeaders = optional.sizeOfHeaders;
    if (optional.sizeOfHeaders > image.size) return TruncatedText(optional.sizeOfHeaders, image.size);
    return {};
}

// The headers from the NT signature on; the file is a PE file of some kind.
Finding JudgeHeaders(FileImage &image, std::uint64_t at, std::uint16_t machine, PeVerdict &verdict) {
    pe::FileHeader fileHeader;
    if (!image.Read(at + 4, fileHeader)) return Damaged(TruncatedText(at + 4 + sizeof fileHeader, image.size));
    verdict.machine = fileHeader.machine;
    if (fileHeader.machine != machine)
        return {PeVerdict::kOtherMachine,
                std::string("it is a ") + MachineName(fileHeader.machine) + " DLL, and this tangler-check checks " +
                    MachineName(machine) + " DLLs: use the tangler-check built for " + MachineName(fileHeader.machine)};
    if ((fileHeader.characteristics & pe::kFileIsDll) == 0)
        return Damaged("it is a program (an .exe), not a DLL: build TANGLER.DLL as a DLL");

    const std::uint64_t optionalAt = at + 4 + sizeof fileHeader;
    Optional optional;
    std::string problem = OptionalHeaderProblem(image, optionalAt, fileHeader.sizeOfOptionalHeader, machine, optional);
    if (!problem.empty()) return Damaged(problem);

    const std::uint64_t sectionsAt = optionalAt + fileHeader.sizeOfOptionalHeader;
    std::uint64_t needed = sectionsAt + std::uint64_t{fileHeader.numberOfSections} * sizeof(pe::SectionHeader);
    if (needed > image.size) return Damaged(TruncatedText(needed, image.size));
    problem = SectionsProblem(image, sectionsAt, fileHeader.numberOfSections, needed);
    if (!problem.empty()) return Damaged(problem);
    if (needed > image.size)
        return Damaged(
            Format("the file is truncated: its sections need %lu bytes and it has only %lu; the "
                   "build or the copy that made it did not finish",
                   Ul(needed), Ul(image.size)));

    // A directory that the header lists and holds; else none.
    const auto directory = [&](unsigned index) {
        pe::DataDirectory entry{};
        const std::uint64_t entryAt = optional.directoriesAt + std::uint64_t{index} * sizeof entry;
        if (index < optional.numberOfRvaAndSizes && entryAt + sizeof entry <= fileHeader.sizeOfOptionalHeader)
            image.Read(optionalAt + entryAt, entry);
        return entry;
    };
    problem = ExportsProblem(image, directory(pe::kExportDirectory));
    if (problem.empty()) problem = ImportsProblem(image, directory(pe::kImportDirectory), Is64Bit(machine), verdict);
    if (!problem.empty()) return Damaged(problem);
    return {};
}

// The whole file, from its MS-DOS header on.
Finding JudgeFile(FileImage &image, std::uint16_t machine, PeVerdict &verdict) {
    if (image.size == 0)
        return Damaged("the file is empty (0 bytes): the build or the copy that made it did not finish");
    pe::DosHeader dos;
    if (!image.Read(0, dos) || dos.magic != pe::kDosMagic || dos.ntHeaders < 0) return NotPe();
    const auto at = static_cast<std::uint64_t>(dos.ntHeaders);
    std::uint32_t signature = 0;
    if (!image.Read(at, signature))
        return Damaged(Format(
            "the file is truncated: its MS-DOS header points at the Windows headers at offset %lu, past the end of "
            "its %lu bytes",
            Ul(at), Ul(image.size)));
    if (signature != pe::kNtSignature) return NotPe();
    return JudgeHeaders(image, at, machine, verdict);
}

}  // namespace

PeVerdict JudgePeBytes(const unsigned char *bytes, std::size_t size, std::uint16_t machine) {
    PeVerdict verdict;
    FileImage image;
    image.bytes = bytes;
    image.size = size;
    Finding finding = JudgeFile(image, machine, verdict);
    verdict.kind = finding.kind;
    verdict.problem = std::move(finding.problem);
    return verdict;
}

const char *MachineName(std::uint16_t machine) {
    switch (machine) {
    case pe::kMachineI386:
        return "32-bit x86";
    case pe::kMachineAmd64:
        return "64-bit x64";
    case pe::kMachineArm64:
        return "64-bit ARM";
    case pe::kMachineArmNt:
        return "32-bit ARM";
    default:
        return "unknown-machine";
    }
}
