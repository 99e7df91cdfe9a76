// Reliability runs: the real tangledemo.exe for thousands of clicks, driven
// from here with BM_CLICK as another program would send them, with the
// reference TANGLER.DLL and with test doubles beside a copy of the program.
// Each run checks that every click is answered, that the labels show what
// the library returned, that the resident size stays put once warmed up,
// and that the system close command still ends the program with exit code 0.
#include <gtest/gtest.h>

#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

#include "ledger.h"
#include "linux_proc.h"
#include "visible_dialog.h"

namespace {

const std::wstring kSample = L"abcdefghijklmnopqrstuvwxyzABCEDEGHIJKLMNOPQRSTUVWXYZ";
const std::wstring kReversedSample(kSample.rbegin(), kSample.rend());
// Stands for "a scrambled text": 52 letters that are not the sample.
const std::wstring kAnyScrambled = L"<scrambled>";

constexpr int kPlainLabel = 1001;
constexpr int kScrambledLabel = 1002;
constexpr int kScrambleButton = 1003;
constexpr int kUnscrambleButton = 1004;

constexpr DWORD kAnswerMs = 5000;   // a click not answered by then counts as a hang
constexpr DWORD kTimeoutMs = 20000;
constexpr int kWarmupPairs = 100;
// A guard against gross growth only. Wine's heap keeps about 100 KiB of
// resident slack after start-up, so a leak of a few strings per click stays
// invisible here for thousands of clicks (the ledger below is what proves
// that strings are not leaked); and under Wine the resident size now and
// then steps up once by 40-44 KiB, which is not a leak.
constexpr double kResidentGrowthBoundKiB = 64;

std::wstring BinFolder() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path);
    return p.substr(0, p.find_last_of(L"\\/") + 1);
}

std::wstring DoubleFolder(const char *name) {
    return BinFolder() + L"doubles\\" + std::wstring(name, name + std::strlen(name)) + L"\\";
}

// One run of the program, killed if a test ends without closing it.
class Program {
public:
    explicit Program(const std::wstring &exe) : exe_(exe) {
        std::wstring line = L"\"" + exe + L"\"";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        if (!CreateProcessW(exe.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi_)) {
            pi_ = PROCESS_INFORMATION{};
            return;
        }
        for (DWORD waited = 0; waited < kTimeoutMs && dialog_ == nullptr; waited += 20) {
            dialog_ = visible_dialog::Of(pi_.dwProcessId);
            if (dialog_ == nullptr && WaitForSingleObject(pi_.hProcess, 20) == WAIT_OBJECT_0) break;
        }
    }
    ~Program() {
        if (pi_.hProcess == nullptr) return;
        if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(pi_.hProcess, 1);
            WaitForSingleObject(pi_.hProcess, kTimeoutMs);
        }
        CloseHandle(pi_.hThread);
        CloseHandle(pi_.hProcess);
    }
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    HWND Dialog() const { return dialog_; }
    // True when the program answered the click in time.
    bool Click(int id) const {
        DWORD_PTR result = 0;
        return SendMessageTimeoutW(GetDlgItem(dialog_, id), BM_CLICK, 0, 0, SMTO_NORMAL, kAnswerMs, &result) != 0;
    }
    std::wstring Label(int id) const {
        wchar_t buf[256] = {};
        GetWindowTextW(GetDlgItem(dialog_, id), buf, 256);
        return buf;
    }
    // Linux's exact count of resident pages, else Wine's working set.
    double ResidentKiB() {
        if (unixPid_ == 0) unixPid_ = linux_proc::FindPid(exe_);
        const double kib = linux_proc::ResidentKiB(unixPid_);
        if (kib >= 0) return kib;
        PROCESS_MEMORY_COUNTERS counters{};
        counters.cb = sizeof counters;
        GetProcessMemoryInfo(pi_.hProcess, &counters, sizeof counters);
        return static_cast<double>(counters.WorkingSetSize) / 1024.0;
    }
    bool Running() const { return WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT; }
    DWORD CloseAndWait() const {
        PostMessageW(dialog_, WM_SYSCOMMAND, SC_CLOSE, 0);
        DWORD code = STILL_ACTIVE;
        if (WaitForSingleObject(pi_.hProcess, kTimeoutMs) == WAIT_OBJECT_0) GetExitCodeProcess(pi_.hProcess, &code);
        return code;
    }

private:
    std::wstring exe_;
    PROCESS_INFORMATION pi_{};
    HWND dialog_ = nullptr;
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
    EXPECT_EQ(got.size(), kSample.size());
    EXPECT_NE(got, kSample);
}

// `pairs` scramble/unscramble pairs; the labels are checked on the first
// pairs, every 100th and the last. The resident size is taken after the
// warm-up and at the end, and its growth is returned in *growthKiB.
void RunPairs(Program &program, int pairs, const Shown &shown, double *growthKiB) {
    double warm = -1;
    for (int i = 0; i < pairs; ++i) {
        const bool check = i < 3 || i % 100 == 0 || i == pairs - 1;
        ASSERT_TRUE(program.Click(kScrambleButton)) << "scramble click " << i << " not answered";
        if (check) {
            SCOPED_TRACE("after scramble " + std::to_string(i));
            EXPECT_EQ(program.Label(kPlainLabel), shown.plainAfterScramble);
            ExpectScrambled(shown.scrambledAfterScramble, program.Label(kScrambledLabel));
        }
        ASSERT_TRUE(program.Click(kUnscrambleButton)) << "unscramble click " << i << " not answered";
        if (check) {
            SCOPED_TRACE("after unscramble " + std::to_string(i));
            EXPECT_EQ(program.Label(kPlainLabel), shown.plainAfterUnscramble);
            EXPECT_EQ(program.Label(kScrambledLabel), shown.scrambledAfterUnscramble);
        }
        if (i + 1 == kWarmupPairs) warm = program.ResidentKiB();
        if (::testing::Test::HasFailure()) return;
    }
    *growthKiB = program.ResidentKiB() - warm;
    ::testing::Test::RecordProperty("resident_growth_kib", std::to_string(*growthKiB));
    std::printf("resident size %.0f KiB after the warm-up, grew by %.0f KiB\n", warm, *growthKiB);
}

TEST(Soak, TwoThousandPairsStayAnsweredRestoreTheSampleAndDoNotGrow) {
    Program program(BinFolder() + L"tangledemo.exe");
    ASSERT_NE(program.Dialog(), nullptr);
    double growth = 0;
    RunPairs(program, 2000, {L"", kAnyScrambled, kSample, L""}, &growth);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(program.Label(kPlainLabel), kSample);
    EXPECT_LE(growth, kResidentGrowthBoundKiB);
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
        if (section_ != nullptr) books_ = static_cast<AllocationLedger *>(MapViewOfFile(section_, FILE_MAP_READ, 0, 0, 0));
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
        EXPECT_GE(books_->ProgramAllocations, pairs) << "the program's strings were not counted";
        EXPECT_EQ(books_->UnknownFrees, 0) << "freed twice, or freed without having been allocated";
        EXPECT_EQ(books_->Overflow, 0);
        EXPECT_EQ(books_->Live, 0) << "not freed by the end";
        EXPECT_EQ(books_->ProgramFrees + books_->LibraryFrees,
                  books_->ProgramAllocations + books_->LibraryAllocations);
    }

private:
    HANDLE section_ = nullptr;
    AllocationLedger *books_ = nullptr;
};

std::wstring LedgeredProgram(const char *library) {
    return DoubleFolder((std::string("ledger_") + library).c_str()) + L"tangledemo.exe";
}

// The reversing double returns a new string from each call and replaces the
// caller's text in *t on SCRAMBLE: both ways the program comes to own a
// string it did not allocate.
TEST(AllocationLedger, EveryStringTheProgramMakesOrAdoptsIsFreedExactlyOnce) {
    constexpr int kPairs = 1000;
    Ledger books;
    ASSERT_TRUE(books.Ok());
    Program program(LedgeredProgram("reversing"));
    ASSERT_NE(program.Dialog(), nullptr);
    ASSERT_EQ(books->ProgramHooks, 3) << "the program's three oleaut32 imports were not all redirected";
    ASSERT_EQ(books->LibraryHooks, 2);   // reversing.cpp imports SysAllocStringByteLen and SysFreeString

    // The books see the program holding what it adopted.
    ASSERT_TRUE(program.Click(kScrambleButton));
    EXPECT_EQ(books->LibraryAllocations, 2);
    EXPECT_EQ(books->LibraryFrees, 1);
    EXPECT_GE(books->Live, 1);
    ASSERT_TRUE(program.Click(kUnscrambleButton));

    double growth = 0;
    RunPairs(program, kPairs - 1, {L"", kReversedSample, kSample, L""}, &growth);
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
// ledger proves that nothing is leaked; the resident size shows that nothing
// else grows either.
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
    Program program(LedgeredProgram(c.name));
    ASSERT_NE(program.Dialog(), nullptr);
    ASSERT_EQ(books->ProgramHooks, 3);
    double growth = 0;
    RunPairs(program, kPairs, c.shown, &growth);
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(program.Running());
    EXPECT_LE(growth, kResidentGrowthBoundKiB);
    ASSERT_EQ(program.CloseAndWait(), 0u);
    books.ExpectBalanced(kPairs);
}

INSTANTIATE_TEST_SUITE_P(
    Doubles, MisbehavingLibrary,
    ::testing::Values(
        // Nothing, or a zero-length string, is shown as an empty label.
        Misbehaving{"null_result", {L"", L"", L"", L""}},
        Misbehaving{"empty_result", {L"", L"", L"", L""}},
        // A rewritten key and a replaced text still round-trip.
        Misbehaving{"rewrites_key", {L"", kAnyScrambled, kSample, L""}},
        // Identity copies, while the library leaves the x87 unit in its own mode.
        Misbehaving{"fpu_changer", {L"", kSample, kSample, L""}}),
    [](const ::testing::TestParamInfo<Misbehaving> &param) { return std::string(param.param.name); });

}  // namespace
