// tangler-check's long runs, for the full test run: a few hundred damaged
// copies of the reference DLL, and a library that hangs in every call
// under the default hang bound. Each asserts verdicts; the times are
// printed, never asserted.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "folders.h"
#include "pe_layout.h"
#include "tool_run.h"

namespace {

// ---- mutations -------------------------------------------------------

constexpr int kCopies = 300;
constexpr std::uint32_t kSeed = 0x7A6C3E51;
// Runs at once: the tool's own checks run in processes of their own too.
constexpr int kRunsAtOnce = 3;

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
    std::string changes;  // "offset=value ..." to make it again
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
        mutant.changes += " 0x" + std::to_string(at) + "=" + std::to_string(static_cast<unsigned char>(value));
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

    std::mt19937 random(kSeed);
    std::vector<Mutant> mutants;
    for (int i = 0; i < kCopies; ++i) mutants.push_back(Mutate(reference, regions, random));

    const auto start = std::chrono::steady_clock::now();
    std::atomic<int> next{0};
    std::mutex lock;
    std::vector<std::string> misbehaved;
    int exits[3] = {};
    const auto worker = [&] {
        for (int i; (i = next++) < kCopies;) {
            const std::wstring dll = folder + L"\\mutant-" + std::to_wstring(i) + L".dll";
            if (!WriteBytes(dll, mutants[static_cast<std::size_t>(i)].bytes)) {
                std::lock_guard<std::mutex> hold(lock);
                misbehaved.push_back("copy " + std::to_string(i) + ": cannot be written");
                continue;
            }
            const ToolRun run = RunTool({L"--hang-seconds", L"2", L"--only", L"results", dll});
            DeleteFileW(dll.c_str());
            const std::string problem = Misbehaviour(run);
            std::lock_guard<std::mutex> hold(lock);
            if (run.exitCode <= 2) ++exits[run.exitCode];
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

    std::cout << kCopies << " damaged copies in " << seconds << " s: " << exits[0] << " passed, " << exits[1]
              << " failed a check, " << exits[2] << " could not be loaded\n";
    ::testing::Test::RecordProperty("mutation_run_seconds", std::to_string(seconds));
    EXPECT_TRUE(misbehaved.empty()) << misbehaved.size() << " of " << kCopies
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
    const std::size_t calling = sizeof(void *) == 8 ? 11 : 12;  // 64-bit: the convention check makes no call
    EXPECT_EQ(run.Checks("FAIL").size(), calling);
    const std::string hang(": (UN)?SCRAMBLE called with .* and key -?\\d+ did not return within 10 seconds: a hang");
    for (const auto &line : run.lines) {
        if (line.rfind("FAIL ", 0) != 0) continue;
        EXPECT_TRUE(Matches(line, hang)) << line;
    }
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back(), std::to_string(13 - calling) + " passed, " + std::to_string(calling) + " failed");
}

}  // namespace
