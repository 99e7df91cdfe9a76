// tangler-check's long runs, for the full test run: a few hundred damaged
// copies of the reference DLL, a library that hangs in every call under the
// default hang bound, and the deadlines that the tool keeps outside the
// library's calls, each of which a check's process takes the hang bound and
// the margin to overrun. Each asserts verdicts; the times are printed,
// never asserted.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "folders.h"
#include "pe_layout.h"
#include "tool_run.h"

namespace {

// ---- mutations -------------------------------------------------------

// How many copies: TANGLE_MUTATION_COPIES (fewer, for a quick look by
// hand), else 300.
int Copies() {
    wchar_t value[16];
    const DWORD n = GetEnvironmentVariableW(L"TANGLE_MUTATION_COPIES", value, 16);
    const int copies = n > 0 && n < 16 ? static_cast<int>(std::wcstol(value, nullptr, 10)) : 0;
    return copies > 0 ? copies : 300;
}
constexpr std::uint32_t kSeed = 0x7A6C3E51;
// Runs at once: the tool's own checks run in processes of their own too.
constexpr int kRunsAtOnce = 3;
// One copy's run of the tool, with a hang bound of 2 seconds and every
// phase of its two checks' processes bounded by the tool: a run that
// outlasts this hangs.
constexpr DWORD kCopyBoundSeconds = 60;

struct Region {
    std::size_t at, length;
};

// The bytes a mutation may change: the MS-DOS header's pointer to the
// Windows headers, those headers with the section table, and the export
// directory with its three tables.
std::vector<Region> MutableRegions(const std::string &dll, const PeLayout &layout) {
    const auto file = ReadAt<pe::FileHeader>(dll, layout.fileHeader);
    const auto exports = ReadAt<pe::ExportDirectory>(dll, layout.exportDirectory);
    std::vector<Region> regions = {
        {0x3C, 4},
        {layout.fileHeader - 4, 4 + sizeof file + file.sizeOfOptionalHeader},
        {layout.sections, file.numberOfSections * sizeof(pe::SectionHeader)},
        {layout.exportDirectory, sizeof exports},
        {layout.exportNames, exports.numberOfNames * 4u},
    };
    // The other two tables lie in the same section as the names.
    const std::size_t addressTable = layout.exportNames - (exports.addressOfNames - exports.addressOfFunctions);
    regions.push_back({addressTable, exports.numberOfFunctions * 4u});
    regions.push_back(
        {layout.exportNames + (exports.addressOfNameOrdinals - exports.addressOfNames), exports.numberOfNames * 2u});
    return regions;
}

struct Mutant {
    std::string bytes;
    std::string changes;  // " 0xOFFSET=0xVALUE ...", in hex, to make it again
};

Mutant Mutate(const std::string &dll, const std::vector<Region> &regions, std::mt19937 &random) {
    Mutant mutant{dll, {}};
    const int count = std::uniform_int_distribution<int>(1, 4)(random);
    for (int i = 0; i < count; ++i) {
        const Region &region = regions[std::uniform_int_distribution<std::size_t>(0, regions.size() - 1)(random)];
        const std::size_t at =
            region.at + std::uniform_int_distribution<std::size_t>(0, region.length ? region.length - 1 : 0)(random);
        const auto value = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random));
        if (at >= mutant.bytes.size()) continue;
        mutant.bytes[at] = value;
        char change[32];
        std::snprintf(change, sizeof change, " 0x%lX=0x%02X", static_cast<unsigned long>(at),
                      static_cast<unsigned char>(value));
        mutant.changes += change;
    }
    return mutant;
}

// Empty when the run ended as every run must: exit 0, 1 or 2, a verdict
// line, and no crash or failure of the tool itself.
std::string Misbehaviour(const ToolRun &run) {
    if (run.exitCode > 2) return "exit code " + std::to_string(run.exitCode);
    if (run.lines.empty()) return "no output";
    if (!Matches(run.lines.back(), "^\\d+ passed, \\d+ failed$") && !run.HasLine("^tangler-check: cannot load "))
        return "no verdict line";
    if (run.HasLine("at tangler-check\\.exe\\+")) return "the tool crashed in its own code";
    if (run.HasLine("could not run, through no fault of the library")) return "the tool failed";
    return {};
}

TEST(Mutations, EveryDamagedCopyGetsAVerdictAndNeverCrashesTheTool) {
    std::string reference;
    ASSERT_TRUE(ReadBytes(ProgramFolder() + L"TANGLER.DLL", reference));
    PeLayout layout;
    ASSERT_TRUE(FindPeLayout(reference, layout));
    const std::vector<Region> regions = MutableRegions(reference, layout);
    const std::wstring folder = TempPath(L"tangler-check-mutants-" + std::to_wstring(GetCurrentProcessId()));
    // A run that was ended half way leaves its folder, and a later process
    // of the prefix may get its id: the copies are written anew either way.
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);

    const int copies = Copies();
    std::mt19937 random(kSeed);
    std::vector<Mutant> mutants;
    for (int i = 0; i < copies; ++i) mutants.push_back(Mutate(reference, regions, random));

    const auto start = std::chrono::steady_clock::now();
    std::atomic<int> next{0};
    std::mutex lock;
    std::vector<std::string> misbehaved;
    int exits[3] = {};
    double slowest = 0;
    int slowestCopy = -1;
    const auto worker = [&] {
        for (int i; (i = next++) < copies;) {
            const std::wstring dll = folder + L"\\mutant-" + std::to_wstring(i) + L".dll";
            if (!WriteBytes(dll, mutants[static_cast<std::size_t>(i)].bytes)) {
                std::lock_guard<std::mutex> hold(lock);
                misbehaved.push_back("copy " + std::to_string(i) + ": cannot be written");
                continue;
            }
            ToolOptions options;
            options.boundSeconds = kCopyBoundSeconds;
            const ToolRun run = RunTool({L"--hang-seconds", L"2", L"--only", L"results", dll}, options);
            DeleteFileW(dll.c_str());
            const std::string problem = Misbehaviour(run);
            std::lock_guard<std::mutex> hold(lock);
            if (run.exitCode <= 2) ++exits[run.exitCode];
            if (run.seconds > slowest) {
                slowest = run.seconds;
                slowestCopy = i;
            }
            if (!problem.empty())
                misbehaved.push_back("copy " + std::to_string(i) + " (" + mutants[static_cast<std::size_t>(i)].changes +
                                     "): " + problem + "\n" + run.Output());
        }
    };
    std::vector<std::thread> workers;
    for (int i = 0; i < kRunsAtOnce; ++i) workers.emplace_back(worker);
    for (auto &w : workers) w.join();
    RemoveDirectoryW(folder.c_str());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::cout << copies << " damaged copies in " << seconds << " s: " << exits[0] << " passed, " << exits[1]
              << " failed a check, " << exits[2] << " could not be loaded; the slowest, copy " << slowestCopy
              << ", took " << slowest << " s\n";
    ::testing::Test::RecordProperty("mutation_run_seconds", std::to_string(seconds));
    ::testing::Test::RecordProperty("slowest_copy_seconds", std::to_string(slowest));
    EXPECT_TRUE(misbehaved.empty()) << misbehaved.size() << " of " << copies
                                    << " copies did not end with a verdict; the first: " << misbehaved.front();
}

// ---- the default hang bound ----------------------------------------------

// A library that hangs in every call, under the bound an author gets: every
// check that calls it fails naming the hang, and the run ends.
TEST(DefaultHangBound, ALibraryThatHangsInEveryCallGetsEveryVerdict) {
    const auto start = std::chrono::steady_clock::now();
    const ToolRun run = RunTool({DoubleFolder("hangs") + L"TANGLER.DLL"});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    SCOPED_TRACE(run.Output());
    std::cout << "a library that hangs in every call got its last verdict after " << seconds << " s\n";
    ::testing::Test::RecordProperty("hang_run_seconds", std::to_string(seconds));

    EXPECT_EQ(run.exitCode, 1u);
    const std::size_t calling = 14;  // every check but the exports check and what the DLL imports
    EXPECT_EQ(run.Checks("FAIL").size(), calling);
    const std::string hang(": (UN)?SCRAMBLE called with .* and key -?\\d+ did not return within 10 seconds: a hang");
    for (const auto &line : run.lines) {
        if (line.rfind("FAIL ", 0) != 0) continue;
        EXPECT_TRUE(Matches(line, hang)) << line;
    }
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back(), std::to_string(16 - calling) + " passed, " + std::to_string(calling) + " failed");
}

// ---- deadlines outside the library's calls -----------------------------

// Processes of checks that stop outside any call of the library: each is
// ended at a deadline of the tool's own (the hang bound, 1 second, and the
// margin of 30), and the line says what is known.
const HostileCase kDeadlines[] = {
    {"TheProgramsEndNeverComes",
     "exit_hangs",
     {L"the program's end"},
     1,
     {"the program's end"},
     "^FAIL the program's end: ExitProcess\\(0\\), with the library still loaded as the program ends, did not end "
     "the process within 31 seconds: the program would hang every time it closes$"},
    {"TheProcessNeverEndsAfterItsVerdict",
     "pinned_exit_hangs",
     {},
     1,
     {"exports"},
     "^FAIL exports: the check's process did not end within 31 seconds after its verdict, which it wrote after "
     "FreeLibrary \\(its verdict: PASS loads as a "},
    // The check's process stops at its first allocation that waits for the
    // heap's lock: after the first call (the null handle) under Debian 12's
    // Wine 8, after the second (a zero-length allocation) under Wine 10,
    // Debian 13's (classic) and unstable's (WoW64) alike, whose heap let the
    // allocation between them go on.
    {"AThreadOfTheLibraryHoldsALockBetweenCalls",
     "locks_heap",
     {L"round trip, empty text"},
     1,
     {"round trip, empty text"},
     "^FAIL round trip, empty text: the check's process did not go on within 31 seconds after (UN)?SCRAMBLE called "
     "with (the null handle|a 0-byte text \\(a zero-length allocation) \\(the empty text\\)\\)? and key 0 returned, "
     "between calls \\(the check was .+\\); a thread that the library started, at TANGLER.DLL\\+0x[0-9a-f]+, was "
     "still running$"},
};

class Deadlines : public ::testing::TestWithParam<HostileCase> {};

TEST_P(Deadlines, EndTheCheckAndSayWhatIsKnown) { RunHostileCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Libraries, Deadlines, ::testing::ValuesIn(kDeadlines),
                         [](const ::testing::TestParamInfo<HostileCase> &param) { return param.param.name; });

// Wine's own setting for one program: the DLLs it takes from the program's
// folder before its own, by the program's file name; removed again when
// the test ends.
class NativeDllsFor {
public:
    NativeDllsFor(const std::wstring &program, const wchar_t *dll)
        : key_(L"Software\\Wine\\AppDefaults\\" + program + L"\\DllOverrides") {
        HKEY opened = nullptr;
        set_ = RegCreateKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened,
                               nullptr) == ERROR_SUCCESS;
        if (!set_) return;
        const wchar_t order[] = L"native,builtin";
        set_ = RegSetValueExW(opened, dll, 0, REG_SZ, reinterpret_cast<const BYTE *>(order), sizeof order) ==
               ERROR_SUCCESS;
        RegCloseKey(opened);
    }
    ~NativeDllsFor() { RegDeleteKeyW(HKEY_CURRENT_USER, key_.c_str()); }
    NativeDllsFor(const NativeDllsFor &) = delete;
    NativeDllsFor &operator=(const NativeDllsFor &) = delete;
    bool Set() const { return set_; }

private:
    std::wstring key_;
    bool set_ = false;
};

// The names that the program at `path` imports from `dll` (by name), from
// its file mapped as an image for its resources, as the loader lays it out
// but without running or binding it.
std::vector<std::string> ImportedNames(const std::wstring &path, const char *dll) {
    std::vector<std::string> names;
    const HMODULE mapped = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (mapped == nullptr) return names;
    // The handle of such a mapping has its low bits set.
    const auto *base = reinterpret_cast<const BYTE *>(reinterpret_cast<ULONG_PTR>(mapped) & ~ULONG_PTR{3});
    const auto *nt =
        reinterpret_cast<const IMAGE_NT_HEADERS *>(base + reinterpret_cast<const IMAGE_DOS_HEADER *>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY *directories = nt->OptionalHeader.DataDirectory;
    const IMAGE_DATA_DIRECTORY &imports = directories[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto *entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + imports.VirtualAddress);
         imports.Size != 0 && entry->Name != 0; ++entry) {
        if (lstrcmpiA(reinterpret_cast<const char *>(base + entry->Name), dll) != 0) continue;
        const DWORD table = entry->OriginalFirstThunk != 0 ? entry->OriginalFirstThunk : entry->FirstThunk;
        for (auto *thunk = reinterpret_cast<const IMAGE_THUNK_DATA *>(base + table); thunk->u1.AddressOfData != 0;
             ++thunk) {
            if (!IMAGE_SNAP_BY_ORDINAL(thunk->u1.Ordinal))
                names.emplace_back(
                    reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(base + thunk->u1.AddressOfData)->Name);
        }
    }
    FreeLibrary(mapped);
    return names;
}

// A check's process that never begins is the tool's failure, not the
// library's, within the bound. Here a DLL that the tool itself imports
// hangs as a check's process starts: a copy of the tool lies beside
// bin\doubles\start_hangs\psapi.dll, which Wine takes before its own for
// that copy.
TEST(Deadlines, ACheckProcessThatNeverBeginsIsTheToolsFailure) {
    const std::wstring folder = DoubleFolder("start_hangs");
    // The stand-in serves what the tool under test imports from psapi.dll,
    // whichever compiler built the tool: else the tool would not start at
    // all, or end in the stand-in on a function it lacks.
    const std::vector<std::string> imported = ImportedNames(folder + L"tangler-check-start-hangs.exe", "psapi.dll");
    ASSERT_FALSE(imported.empty()) << "the tool imports nothing from psapi.dll: the stand-in would not be loaded";
    // From the file's bytes: for a file named psapi.dll, LoadLibraryEx under
    // Wine hands back Wine's own, whatever the flags.
    std::string standIn;
    ASSERT_TRUE(ReadBytes(folder + L"psapi.dll", standIn));
    const std::vector<std::string> exported = ExportedNames(standIn);
    for (const std::string &name : imported)
        EXPECT_NE(std::find(exported.begin(), exported.end(), name), exported.end())
            << "the stand-in psapi.dll lacks " << name << ", which the tool imports";
    if (::testing::Test::HasFailure()) return;

    const NativeDllsFor native(L"tangler-check-start-hangs.exe", L"psapi");
    ASSERT_TRUE(native.Set());
    ToolOptions options;
    options.tool = folder + L"tangler-check-start-hangs.exe";
    const ToolRun run = RunTool({L"--hang-seconds", L"1", ProgramFolder() + L"TANGLER.DLL"}, options);
    SCOPED_TRACE(run.Output());
    EXPECT_EQ(run.exitCode, 3u);
    EXPECT_TRUE(
        run.HasLine("^tangler-check: the check \"exports\" could not run, through no fault of the library: "
                    "tangler-check started the process for the check, but it did not begin within 31 seconds of its "
                    "start"));
}

}  // namespace
