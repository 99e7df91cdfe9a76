// Reliability runs: the real tangledemo.exe for thousands of clicks, driven
// from here with BM_CLICK as another program would send them, with the
// reference TANGLER.DLL and with test doubles beside a copy of the program.
// Each run checks that every click is answered, that the labels show what
// the library returned, that nothing grows steadily, and that the system
// close command still ends the program with exit code 0.
//
// The checks rest on exact evidence, or on bounds that a loaded machine
// cannot reach: the ledger counts every OLE string; the labels' texts are
// compared whole; a click counts as unanswered only after the hang bound;
// and the program's anonymous memory may grow by a few bytes a pair at most
// (below). The sizes and times themselves are the benchmark's business.
#include <gtest/gtest.h>

#include <windows.h>
#include <psapi.h>

#include <ostream>
#include <string>

#include "child_program.h"
#include "folders.h"
#include "ledger.h"
#include "linux_proc.h"
#include "program_names.h"
#include "waits.h"
#include "utf8.h"

namespace {

const std::wstring kSample = Wide(SampleText);
const std::wstring kReversedSample(kSample.rbegin(), kSample.rend());
// Stands for "a scrambled text": 52 letters that are not the sample.
const std::wstring kAnyScrambled = L"<scrambled>";

// The pairs before the memory is first taken: the program's first clicks
// make what it keeps for good (the UTF-16 texts' cache, Wine's own).
constexpr int kWarmupPairs = 200;
// How much the memory may grow: by a few one-off pages, and beyond them by
// 4 bytes a pair on average. What a leak grows is anonymous memory (heaps,
// stacks), in whole pages, and only once it has filled the free space that
// the heaps already hold after start-up. The soak runs long enough for a
// leak of the least a heap block costs (16 bytes) a pair to pass that space
// and the bound. docs/PERFORMANCE.md (Reliability runs) has the
// measurements behind these figures, a planted leak among them.
constexpr double kOneOffGrowthKiB = 16;
constexpr double kGrowthBytesPerPairBound = 4;
constexpr int kSoakPairs = 12000;
// The libraries' runs are shorter: what depends on the library, its
// strings, the ledger counts exactly; their memory bound catches only what
// outgrows the heaps' free space.
constexpr int kLibraryPairs = 1000;

// The program's anonymous memory in KiB: Linux's exact count of the pages
// not backed by a file, for the program's Linux process (found by the tag it
// was started with). Where there is no Linux (on Windows), the private bytes
// that Windows counts.
class AnonymousMemory {
public:
    AnonymousMemory(const ChildProgram &program, const std::wstring &tag) : program_(program), tag_(tag) {}
    // False under Wine when the program's Linux process cannot be found.
    bool Found() {
        if (!UnderWine()) return true;
        if (unixPid_ == 0) unixPid_ = linux_proc::FindPid(tag_);
        return unixPid_ != 0;
    }
    double KiB() {
        if (UnderWine()) return Found() ? linux_proc::ResidentKiB(unixPid_, "Anonymous") : -1;
        PROCESS_MEMORY_COUNTERS_EX counters{};
        counters.cb = sizeof counters;
        GetProcessMemoryInfo(program_.Process(), reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&counters),
                             sizeof counters);
        return static_cast<double>(counters.PrivateUsage) / 1024.0;
    }

private:
    static bool UnderWine() { return GetFileAttributesW(L"Z:\\proc\\self") != INVALID_FILE_ATTRIBUTES; }

    const ChildProgram &program_;
    std::wstring tag_;
    unsigned unixPid_ = 0;
};

// What the two labels show after each button, given what the library returns.
struct Shown {
    std::wstring plainAfterScramble, scrambledAfterScramble;
    std::wstring plainAfterUnscramble, scrambledAfterUnscramble;
};

void ExpectScrambled(const std::wstring &expected, const std::wstring &got) {
    if (expected != kAnyScrambled) {
        EXPECT_EQ(got, expected);
        return;
    }
    EXPECT_EQ(got.size(), kSample.size()) << "scrambled label: " << ::testing::PrintToString(got);
    EXPECT_NE(got, kSample) << "the scrambled label shows the sample itself";
}

// Scramble/unscramble pairs `first` to `first + count - 1`; the labels are
// checked on the first pairs, every 100th and the last.
void RunPairs(const ChildProgram &program, int first, int count, const Shown &shown) {
    for (int i = first; i < first + count; ++i) {
        const bool check = i < 3 || i % 100 == 0 || i == first + count - 1;
        ASSERT_TRUE(program.Click(IDC_SCRAMBLE_BUTTON))
            << "scramble click " << i << " not answered within " << HangMs() / 1000 << " s";
        if (check) {
            SCOPED_TRACE("after scramble " + std::to_string(i));
            EXPECT_EQ(program.Label(IDC_PLAIN_LABEL), shown.plainAfterScramble);
            ExpectScrambled(shown.scrambledAfterScramble, program.Label(IDC_SCRAMBLED_LABEL));
        }
        ASSERT_TRUE(program.Click(IDC_UNSCRAMBLE_BUTTON))
            << "unscramble click " << i << " not answered within " << HangMs() / 1000 << " s";
        if (check) {
            SCOPED_TRACE("after unscramble " + std::to_string(i));
            EXPECT_EQ(program.Label(IDC_PLAIN_LABEL), shown.plainAfterUnscramble);
            EXPECT_EQ(program.Label(IDC_SCRAMBLED_LABEL), shown.scrambledAfterUnscramble);
        }
        if (::testing::Test::HasFailure()) return;
    }
}

// The warm-up, then `pairs` pairs over which the anonymous memory may grow
// by kOneOffGrowthKiB, and by kGrowthBytesPerPairBound a pair on average
// beyond that. The memory is also taken every tenth of the way, for the
// message. With `settle`, the growth is judged from the end of the first
// tenth, over the nine tenths after it: under Wine's WoW64 mode, with its
// heap checking (warn+heap), the process's memory steps up once, by 256 KiB,
// in the first hundred pairs after the warm-up for some libraries
// (null_result, empty_result and rewrites_key), and stays flat after it; a
// leak grows in every tenth.
void RunPairsWithoutGrowth(const ChildProgram &program, AnonymousMemory &memory, int pairs, const Shown &shown,
                           bool settle = false) {
    ASSERT_TRUE(memory.Found()) << "the program's Linux process was not found: its memory cannot be measured";
    RunPairs(program, 0, kWarmupPairs, shown);
    if (::testing::Test::HasFailure()) return;
    double start = memory.KiB();
    ASSERT_GE(start, 0) << "the program's anonymous memory cannot be read";
    std::string path = std::to_string(static_cast<long>(start));
    const int step = pairs / 10;
    int judged = pairs;
    for (int done = 0; done < pairs; done += step) {
        RunPairs(program, kWarmupPairs + done, step, shown);
        if (::testing::Test::HasFailure()) return;
        const double now = memory.KiB();
        path += " " + std::to_string(static_cast<long>(now));
        if (settle && done == 0) {
            start = now;
            judged = pairs - step;
        }
    }
    const double end = memory.KiB();
    ASSERT_GE(end, 0) << "the program's anonymous memory cannot be read";
    const double grownBytes = (end - start) * 1024;
    const double perPair = (grownBytes - kOneOffGrowthKiB * 1024) / judged;
    ::testing::Test::RecordProperty("anonymous_growth_bytes_per_pair", std::to_string(perPair));
    EXPECT_LE(perPair, kGrowthBytesPerPairBound)
        << "the anonymous memory grew by " << grownBytes / 1024 << " KiB over " << judged << " pairs"
        << (settle ? " (after the first tenth)" : "") << ": beyond the " << kOneOffGrowthKiB << " KiB allowed once, "
        << perPair << " bytes a pair, above the bound of " << kGrowthBytesPerPairBound << "; in KiB every " << step
        << " pairs: " << path;
}

TEST(Soak, ThousandsOfPairsStayAnsweredRestoreTheSampleAndDoNotGrow) {
    const std::wstring exe = ProgramFolder() + L"tangledemo.exe";
    const std::wstring tag = linux_proc::NewRunTag();
    ChildProgram program(exe, tag);
    ASSERT_NE(program.WaitForMainDialog(), nullptr);
    AnonymousMemory memory(program, tag);
    RunPairsWithoutGrowth(program, memory, kSoakPairs, {L"", kAnyScrambled, kSample, L""});
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(program.Label(IDC_PLAIN_LABEL), kSample);
    EXPECT_EQ(program.CloseAndWait(), 0u);
}

// The books of a ledgered double (ledger.h), in a section that this test
// owns and the program opens by the name it inherits.
class Ledger {
public:
    Ledger() {
        const std::wstring name = L"tangle-alloc-ledger-" + std::to_wstring(GetCurrentProcessId());
        section_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(AllocationLedger),
                                      name.c_str());
        if (section_ != nullptr)
            books_ = static_cast<AllocationLedger *>(MapViewOfFile(section_, FILE_MAP_READ, 0, 0, 0));
        SetEnvironmentVariableW(TANGLE_LEDGER_VARIABLE, name.c_str());
    }
    ~Ledger() {
        SetEnvironmentVariableW(TANGLE_LEDGER_VARIABLE, nullptr);
        if (books_ != nullptr) UnmapViewOfFile(books_);
        if (section_ != nullptr) CloseHandle(section_);
    }
    Ledger(const Ledger &) = delete;
    Ledger &operator=(const Ledger &) = delete;
    const AllocationLedger *operator->() const { return books_; }
    bool Ok() const { return books_ != nullptr; }

    // After the program has ended: every string allocated was freed once.
    void ExpectBalanced(int pairs) const {
        EXPECT_GE(books_->ProgramAllocations, pairs)
            << "the program made fewer strings than there were pairs: its allocations were not counted";
        EXPECT_EQ(books_->UnknownFrees, 0) << "strings freed twice, or freed without having been allocated";
        EXPECT_EQ(books_->Overflow, 0) << "more strings were live at once than the books have room for";
        EXPECT_EQ(books_->Live, 0) << "strings not freed by the end";
        EXPECT_EQ(books_->ProgramFrees + books_->LibraryFrees, books_->ProgramAllocations + books_->LibraryAllocations)
            << "frees (program + library) against allocations (program + library)";
    }

private:
    HANDLE section_ = nullptr;
    AllocationLedger *books_ = nullptr;
};

std::wstring LedgeredProgram(const char *library) {
    return DoubleFolder(std::string("ledger_") + library) + L"tangledemo.exe";
}

// The reversing double returns a new string from each call and replaces the
// caller's text in *t on SCRAMBLE: both ways the program comes to own a
// string it did not allocate.
TEST(AllocationLedger, EveryStringTheProgramMakesOrAdoptsIsFreedExactlyOnce) {
    constexpr int kPairs = 1000;
    Ledger books;
    ASSERT_TRUE(books.Ok());
    ChildProgram program(LedgeredProgram("reversing"));
    ASSERT_NE(program.WaitForMainDialog(), nullptr);
    ASSERT_EQ(books->ProgramHooks, 3) << "the program's three oleaut32 imports were not all redirected";
    ASSERT_EQ(books->LibraryHooks, 2);  // reversing.cpp imports SysAllocStringByteLen and SysFreeString

    // The books see the program holding what it adopted.
    ASSERT_TRUE(program.Click(IDC_SCRAMBLE_BUTTON));
    EXPECT_EQ(books->LibraryAllocations, 2);
    EXPECT_EQ(books->LibraryFrees, 1);
    EXPECT_GE(books->Live, 1);
    ASSERT_TRUE(program.Click(IDC_UNSCRAMBLE_BUTTON));

    RunPairs(program, 1, kPairs - 1, {L"", kReversedSample, kSample, L""});
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(program.CloseAndWait(), 0u);

    // Two results and one replaced text per pair; the library freed each of
    // the program's texts it replaced.
    EXPECT_EQ(books->LibraryAllocations, 3 * kPairs);
    EXPECT_EQ(books->LibraryFrees, kPairs);
    books.ExpectBalanced(kPairs);
}

// The libraries that bend or break the contract (tests/doubles), each built
// once more with the ledger and run beside its own copy of the program. The
// ledger proves that no string is leaked; the anonymous memory, that
// nothing else grows either.
struct Misbehaving {
    const char *name;
    Shown shown;
};

// Test names and failure messages show the double's name, not its bytes.
void PrintTo(const Misbehaving &m, std::ostream *os) { *os << m.name; }

class MisbehavingLibrary : public ::testing::TestWithParam<Misbehaving> {};

TEST_P(MisbehavingLibrary, ThousandPairsKeepRunningShowWhatItReturnedAndLeakNothing) {
    constexpr int kPairs = kWarmupPairs + kLibraryPairs;
    const Misbehaving &c = GetParam();
    Ledger books;
    ASSERT_TRUE(books.Ok());
    const std::wstring exe = LedgeredProgram(c.name);
    const std::wstring tag = linux_proc::NewRunTag();
    ChildProgram program(exe, tag);
    ASSERT_NE(program.WaitForMainDialog(), nullptr);
    ASSERT_EQ(books->ProgramHooks, 3);
    AnonymousMemory memory(program, tag);
    RunPairsWithoutGrowth(program, memory, kLibraryPairs, c.shown, true);
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(program.Running());
    ASSERT_EQ(program.CloseAndWait(), 0u);
    books.ExpectBalanced(kPairs);
}

INSTANTIATE_TEST_SUITE_P(Doubles, MisbehavingLibrary,
                         ::testing::Values(
                             // Nothing, or a zero-length string, is shown as an empty label.
                             Misbehaving{"null_result", {L"", L"", L"", L""}},
                             Misbehaving{"empty_result", {L"", L"", L"", L""}},
                             // A rewritten key and a replaced text still round-trip.
                             Misbehaving{"rewrites_key", {L"", kAnyScrambled, kSample, L""}},
                             // Identity copies, while the library leaves the x87 unit in its own mode.
                             Misbehaving{"fpu_changer", {L"", kSample, kSample, L""}}),
                         [](const ::testing::TestParamInfo<Misbehaving> &param) {
                             return std::string(param.param.name);
                         });

}  // namespace
