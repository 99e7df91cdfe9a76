// Reliability runs: the real tangledemo.exe for thousands of clicks, driven
// from here with BM_CLICK as another program would send them, with the
// reference TANGLER.DLL and with test doubles beside a copy of the program.
// Each run checks that every click is answered, that the labels show what
// the library returned, that nothing grows steadily, and that the system
// close command still ends the program with exit code 0.
//
// The checks rest on exact evidence, or on bounds that a loaded machine
// cannot reach: the ledger counts every OLE string; the labels' texts are
// compared whole; a click counts as unanswered only after 20 s; and the
// resident size must not grow in two windows of pairs one after the other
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
#include "texts.h"

namespace {

const std::wstring kSample = Wide(SampleText);
const std::wstring kReversedSample(kSample.rbegin(), kSample.rend());
// Stands for "a scrambled text": 52 letters that are not the sample.
const std::wstring kAnyScrambled = L"<scrambled>";

constexpr int kWarmupPairs = 100;
// Growth of the resident size over one window of pairs that, seen in both
// windows, means something is kept for every click. Measured here: quiet
// runs grow by 0-8 KiB over all their pairs; under Wine the size now and
// then steps up once, by 40-44 KiB, and by 88 KiB on a loaded machine. A
// step lands in one window, a leak in both: a failure needs both windows to
// grow by eight times what a whole quiet run grows.
constexpr double kWindowGrowthBoundKiB = 64;

// The program's resident size: Linux's exact count, else Wine's working set.
class ResidentSize {
public:
    ResidentSize(const ChildProgram &program, const std::wstring &tag) : program_(program), tag_(tag) {}
    double KiB() {
        if (unixPid_ == 0) unixPid_ = linux_proc::FindPid(tag_);
        const double kib = linux_proc::ResidentKiB(unixPid_);
        if (kib >= 0) return kib;
        PROCESS_MEMORY_COUNTERS counters{};
        counters.cb = sizeof counters;
        GetProcessMemoryInfo(program_.Process(), &counters, sizeof counters);
        return static_cast<double>(counters.WorkingSetSize) / 1024.0;
    }

private:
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

// `pairs` pairs: a warm-up, then two equal windows, with the resident size
// taken before and after each window; fails when both windows grew beyond
// kWindowGrowthBoundKiB.
void RunPairsWithoutSteadyGrowth(const ChildProgram &program, ResidentSize &resident, int pairs, const Shown &shown) {
    const int window = (pairs - kWarmupPairs) / 2;
    RunPairs(program, 0, kWarmupPairs, shown);
    if (::testing::Test::HasFailure()) return;
    const double start = resident.KiB();
    RunPairs(program, kWarmupPairs, window, shown);
    if (::testing::Test::HasFailure()) return;
    const double middle = resident.KiB();
    RunPairs(program, kWarmupPairs + window, pairs - kWarmupPairs - window, shown);
    if (::testing::Test::HasFailure()) return;
    const double end = resident.KiB();
    const double first = middle - start, second = end - middle;
    EXPECT_FALSE(first > kWindowGrowthBoundKiB && second > kWindowGrowthBoundKiB)
        << "the resident size grew steadily: by " << first << " KiB over pairs " << kWarmupPairs << "-"
        << kWarmupPairs + window - 1 << " and by " << second << " KiB over the " << pairs - kWarmupPairs - window
        << " pairs after them, both above the bound of " << kWindowGrowthBoundKiB << " KiB a window";
}

TEST(Soak, TwoThousandPairsStayAnsweredRestoreTheSampleAndDoNotGrow) {
    const std::wstring exe = ProgramFolder() + L"tangledemo.exe";
    const std::wstring tag = linux_proc::NewRunTag();
    ChildProgram program(exe, tag);
    ASSERT_NE(program.WaitForMainDialog(), nullptr);
    ResidentSize resident(program, tag);
    RunPairsWithoutSteadyGrowth(program, resident, 2000, {L"", kAnyScrambled, kSample, L""});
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
// ledger proves that no string is leaked; the resident size, that nothing
// else grows steadily either.
struct Misbehaving {
    const char *name;
    Shown shown;
};

// Test names and failure messages show the double's name, not its bytes.
void PrintTo(const Misbehaving &m, std::ostream *os) { *os << m.name; }

class MisbehavingLibrary : public ::testing::TestWithParam<Misbehaving> {};

TEST_P(MisbehavingLibrary, ThousandPairsKeepRunningShowWhatItReturnedAndLeakNothing) {
    constexpr int kPairs = 1000;
    const Misbehaving &c = GetParam();
    Ledger books;
    ASSERT_TRUE(books.Ok());
    const std::wstring exe = LedgeredProgram(c.name);
    const std::wstring tag = linux_proc::NewRunTag();
    ChildProgram program(exe, tag);
    ASSERT_NE(program.WaitForMainDialog(), nullptr);
    ASSERT_EQ(books->ProgramHooks, 3);
    ResidentSize resident(program, tag);
    RunPairsWithoutSteadyGrowth(program, resident, kPairs, c.shown);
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
