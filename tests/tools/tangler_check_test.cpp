// tangler-check as a library author runs it: the real tangler-check.exe,
// started as a child process on the reference TANGLER.DLL and on doubles
// that each break the calling contract in one way, its output and exit code
// read back.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "child_program.h"
#include "folders.h"
#include "pe_layout.h"
#include "tool_run.h"
#include "waits.h"

namespace {

// Every check the tool has, and so the lines of a library that passes the
// exports check.
constexpr std::size_t kChecks = 16;

// ---- libraries -------------------------------------------------------

struct LibraryCase {
    const char *name;
    const wchar_t *dll;  // relative to bin/
    DWORD exitCode;
    std::set<std::string> failing;  // exactly the checks that fail
    const char *line;               // a line that names the fault or the note
};

const LibraryCase kLibraries[] = {
    {"Reference",
     L"TANGLER.DLL",
     0,
     {},
     "^PASS what the program shows: for every key from 0 to 86400 the scrambled sample holds no"},
    {"RewritesKeyAndHandleInT",
     L"doubles\\rewrites_key\\TANGLER.DLL",
     0,
     {},
     "^PASS round trip, sample text: .*note: SCRAMBLE rewrites the key \\(0 became 1000003\\)"},
    {"LeavesControlWordChanged",
     L"doubles\\fpu_changer\\TANGLER.DLL",
     0,
     {},
     "^PASS floating point: .*note: SCRAMBLE leaves the x87 control word at 0x0E7F after a call at 0x133F"},
    {"ShowsOddly",
     L"doubles\\odd_display\\TANGLER.DLL",
     0,
     {},
     "^PASS what the program shows: .*with 21601 of 86401 keys \\(e.g. 0\\) the scrambled sample holds an "
     "\"&\".*with 21600 of 86401 keys \\(e.g. 1\\) the scrambled sample holds a zero byte.*a control character"},
    {"NotReversible",
     L"doubles\\not_reversible\\TANGLER.DLL",
     1,
     {"round trip, sample text", "round trip, all byte values", "round trip, lengths", "round trip, other keys",
      "floating point"},
     "^FAIL round trip, sample text: with key 0, UNSCRAMBLE gave back other bytes for the sample text: at offset 0, "
     "0x63 instead of 0x61 \\(86401 of 86401 round trips fail\\)$"},
    {"ReturnsHandleLeftInT",
     L"doubles\\returns_t\\TANGLER.DLL",
     1,
     {"results"},
     "^FAIL results: SCRAMBLE returned the same handle that it left in t \\(SCRAMBLE called with the sample text "
     "and key 0\\)"},
    {"CrashesOnNullText",
     L"doubles\\null_crash\\TANGLER.DLL",
     1,
     {"results", "handle left in t", "length prefix", "round trip, empty text", "memory kept"},
     "^FAIL round trip, empty text: crashed with an access violation reading address 0x[0-9A-F]+ "
     "at TANGLER.DLL\\+0x[0-9a-f]+, "
     "in SCRAMBLE called with the null handle \\(the empty text\\) and key 0$"},
    {"EndsTheProcess",
     L"doubles\\exits_on_empty\\TANGLER.DLL",
     1,
     {"results", "handle left in t", "length prefix", "round trip, empty text", "memory kept"},
     "^FAIL round trip, empty text: the library ended the check's process, with exit code 2, in SCRAMBLE called "
     "with the null handle \\(the empty text\\) and key 0: ExitProcess, exit or abort inside the library would end "
     "the program the same way$"},
    {"DecoratedNames",
     L"doubles\\decorated\\TANGLER.DLL",
     1,
     {"exports"},
     "^FAIL exports: SCRAMBLE and UNSCRAMBLE are not exported under their plain names; the DLL exports "
     "_SCRAMBLE@8 and _UNSCRAMBLE@8 instead"},
    {"LengthPastAllocation",
     L"doubles\\bad_length\\TANGLER.DLL",
     1,
     {"length prefix", "round trip, sample text", "round trip, all byte values", "round trip, lengths",
      "round trip, other keys", "floating point"},
     "^FAIL length prefix: the result of SCRAMBLE \\(SCRAMBLE called with the sample text and key 0\\) says 104 "
     "bytes in its length prefix, but its allocation holds only \\d+ bytes"},
    {"KeepsPointerToFreedText",
     L"doubles\\keeps_pointer\\TANGLER.DLL",
     1,
     {"round trip, sample text", "round trip, all byte values", "round trip, lengths", "round trip, other keys",
      "floating point"},
     "^FAIL round trip, sample text: with key 0, UNSCRAMBLE gave back other bytes for the sample text"},
    {"DependsOnRounding",
     L"doubles\\rounding\\TANGLER.DLL",
     1,
     {"floating point"},
     "^FAIL floating point: .*UNSCRAMBLE under 0x0E7F \\(double precision, round toward zero\\)"},
};

// Test names name the case, not its bytes: every table below prints its
// cases by name (a PrintTo each: GoogleTest's own template would be as good
// a match as one of ours for every type) and names its tests so.
void PrintTo(const LibraryCase &c, std::ostream *out) { *out << c.name; }
struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case> &param) const {
        return param.param.name;
    }
};

class TanglerCheckOnLibrary : public ::testing::TestWithParam<LibraryCase> {};

TEST_P(TanglerCheckOnLibrary, ReportsEachCheckAndTheFaults) {
    const LibraryCase &c = GetParam();
    const ToolRun run = RunTool({ProgramFolder() + c.dll});
    SCOPED_TRACE(run.Output());

    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.Checks("FAIL"), c.failing);
    EXPECT_TRUE(run.HasLine(c.line)) << "no line matches: " << c.line;
    ASSERT_FALSE(run.lines.empty());
    const std::size_t passed = run.Checks("PASS").size(), failed = run.Checks("FAIL").size();
    EXPECT_EQ(run.lines.back(), std::to_string(passed) + " passed, " + std::to_string(failed) + " failed");
    // Without the plain exports nothing else can be called; otherwise every
    // check reports.
    EXPECT_EQ(passed + failed, c.failing.count("exports") != 0 ? 1u : kChecks);
}

INSTANTIATE_TEST_SUITE_P(Libraries, TanglerCheckOnLibrary, ::testing::ValuesIn(kLibraries), CaseName{});

// ---- hostile libraries ----------------------------------------------

// Libraries that fail outside the calling contract: each gets a verdict
// that names what it did, with a hang bound of a second (HostileCase).

// Every check that calls the library: all but the exports check.
const std::set<std::string> kCallingChecks = {"calling convention",
                                              "results",
                                              "handle left in t",
                                              "length prefix",
                                              "round trip, sample text",
                                              "round trip, empty text",
                                              "round trip, all byte values",
                                              "round trip, lengths",
                                              "round trip, other keys",
                                              "floating point",
                                              "what the program shows",
                                              "memory per call",
                                              "memory kept",
                                              "the program's end"};

// What a library whose results are no OLE strings fails.
const std::set<std::string> kNotOleFailing = {"results",
                                              "length prefix",
                                              "round trip, sample text",
                                              "round trip, empty text",
                                              "round trip, all byte values",
                                              "round trip, lengths",
                                              "round trip, other keys",
                                              "floating point",
                                              "what the program shows"};

std::set<std::string> WithMemoryCheck(std::set<std::string> names) {
    names.insert("memory per call");
    return names;
}

// The leaks double keeps a 1 KiB malloc block on every call: the tool's
// figure is what the heap takes for each such block, less its one-off
// allowance (64 KiB) spread over the 8000 calls. What the heap takes for one
// is asked of this process's heap, the same as the check's (Wine 8's adds
// 16 bytes to a block, Wine 10's 48): the distance from one block to the
// next, most often, among blocks allocated one after the other.
FigureRange KiBBlockPerCall() {
    constexpr int kBlocks = 1000;
    std::vector<char *> kept;
    kept.reserve(kBlocks);
    for (int i = 0; i < kBlocks; ++i) {
        char *block = static_cast<char *>(std::malloc(1024));
        if (block == nullptr) break;
        kept.push_back(block);
    }
    std::map<std::ptrdiff_t, int> strides;
    for (std::size_t i = 1; i < kept.size(); ++i) {
        const std::ptrdiff_t stride = kept[i] - kept[i - 1];
        if (stride >= 1024 && stride < 4096) ++strides[stride];
    }
    for (char *block : kept) std::free(block);
    std::ptrdiff_t perBlock = 0;
    int seen = 0;
    for (const auto &[stride, count] : strides) {
        if (count > seen) perBlock = stride, seen = count;
    }
    const double expected = static_cast<double>(perBlock) - 64.0 * 1024 / 8000;
    return {expected * 0.95, expected * 1.05,
            "within a twentieth of what this process's heap takes for a 1 KiB block (" + std::to_string(perBlock) +
                " bytes apart, " + std::to_string(seen) + " times of " + std::to_string(kept.size() - 1) +
                "), less the allowance"};
}

// The keeps_memory double commits 128 MiB on its first call and keeps it:
// the figure is that, and what else the check's process committed since the
// library's load (under 1 MiB for a library that keeps nothing).
FigureRange KeptMiB() {
    return {128.0, 130.0, "the 128 MiB that the double keeps, and less than 2 MiB of the check's own"};
}

const HostileCase kHostile[] = {
    // Every check after the exports one still runs, each bounded by itself.
    {"HangsInEveryCall",
     "hangs",
     {},
     1,
     kCallingChecks,
     "^FAIL round trip, lengths: SCRAMBLE called with a 1-byte text and key 0 did not return within 1 second: a "
     "hang \\(the reference library takes under 3 ms for a 1 MiB text\\), and the program's window would stop "
     "responding"},
    // 24 calls of 150 ms: the bound is for a single call, not for a check.
    {"SlowButCorrect", "slow", {L"round trip, lengths"}, 0, {}, "^PASS round trip, lengths: "},
    {"DllMainNeverReturns",
     "dllmain_hangs",
     {},
     2,
     {},
     "^tangler-check: cannot load .*\\\\dllmain_hangs\\\\TANGLER.DLL: it did not finish loading within 1 second of "
     "LoadLibrary: its DllMain \\(or a constructor of its globals\\) never returned"},
    {"DllMainRefuses",
     "dllmain_refuses",
     {},
     2,
     {},
     "^tangler-check: cannot load .*: its DllMain returned FALSE \\(or a constructor of its globals failed\\): the "
     "library's own start-up code refused to load, .*\\(error 1114\\)\\)$"},
    // Exceptions raised and handled before DllMain refuses are not the
    // reason: OutputDebugString raises one, and so does a C++ throw on
    // 64-bit Windows.
    {"DllMainWritesToTheDebuggerThenRefuses",
     "dllmain_debug_output",
     {},
     2,
     {},
     "^tangler-check: cannot load .*: its DllMain returned FALSE \\(or a constructor of its globals failed\\): the "
     "library's own start-up code refused to load, .*\\(error 1114\\)\\)$"},
    {"DllMainCatchesACxxExceptionThenRefuses",
     "dllmain_catches",
     {},
     2,
     {},
     "^tangler-check: cannot load .*: its DllMain returned FALSE \\(or a constructor of its globals failed\\): the "
     "library's own start-up code refused to load, .*\\(error 1114\\)\\)$"},
    // The same throw, uncaught: what a build that cannot catch its own
    // exceptions turns the row above into.
    {"DllMainLetsACxxExceptionOut",
     "dllmain_throws",
     {},
     2,
     {},
     "^tangler-check: cannot load .*: its start-up code \\(DllMain, or a constructor of its globals\\) (called "
     "abort\\(\\), or )?let a C\\+\\+ exception out"},
    {"DllMainEndsTheProcess",
     "dllmain_exits",
     {},
     2,
     {},
     "^tangler-check: cannot load .*: it ended the process while loading, with exit code 4: its DllMain \\(or a "
     "constructor of its globals\\) calls ExitProcess, exit or abort"},
    {"DllMainCrashes",
     "dllmain_crashes",
     {},
     2,
     {},
     "^tangler-check: cannot load .*: its start-up code \\(DllMain, or a constructor of its globals\\) crashed with an "
     "access violation writing address 0x0+ at TANGLER.DLL\\+0x[0-9a-f]+"},
    // The exports check is the first to unload the library, and without it
    // no other check runs.
    {"DllMainNeverReturnsOnUnload",
     "unload_hangs",
     {},
     1,
     {"exports"},
     "^FAIL exports: the library's DllMain did not return within 1 second of FreeLibrary: the program would hang "
     "as it closes$"},
    {"MissingDependency",
     "missing_dependency",
     {},
     2,
     {},
     "^tangler-check: cannot load .*: it imports from tangle-absent.dll, which cannot be found beside it or on the "
     "system's search path: .* \\(error 126\\)\\)$"},
    {"FreesTheCallersText",
     "frees_text",
     {L"handle left in t"},
     1,
     {"handle left in t"},
     "^FAIL handle left in t: SCRAMBLE freed the text behind t but left its handle there \\(SCRAMBLE called with "
     "the sample text and key 0\\): the program frees that handle once more right after the call, a double free"},
    // Without the spy's books, only the 1 MiB texts showed this, as a crash
    // inside the heap.
    {"FreesTheCallersTextTwiceItself",
     "frees_twice",
     {L"handle left in t"},
     1,
     {"handle left in t"},
     "^FAIL handle left in t: SCRAMBLE freed an OLE string that was freed already, or one that the OLE allocator "
     "never gave out \\(SCRAMBLE called with the sample text and key 0\\): a double free"},
    {"KeepsMemoryOnEveryCall",
     "leaks",
     {L"memory per call"},
     1,
     {"memory per call"},
     "^FAIL memory per call: the process's memory grew by \\d+ KiB over 8000 calls after a warm-up of 400: beyond "
     "64 KiB once, (\\d+) bytes a call, where 8 is the bound",
     KiBBlockPerCall},
    {"ThrowsACxxException",
     "throws",
     {L"results"},
     1,
     {"results"},
     "^FAIL results: called abort\\(\\), or let a C\\+\\+ exception out \\(which ends in abort\\(\\) when nothing "
     "catches it\\), in SCRAMBLE called with the sample text and key 0$"},
    {"CallsAbort",
     "aborts",
     {L"results"},
     1,
     {"results"},
     "^FAIL results: called abort\\(\\), or let a C\\+\\+ exception out \\(which ends in abort\\(\\) when nothing "
     "catches it\\), in SCRAMBLE called with the sample text and key 0$"},
    {"RaisesAStructuredException",
     "raises",
     {L"results"},
     1,
     {"results"},
     "^FAIL results: raised exception 0xE0000051, which nothing caught, at .+\\+0x[0-9a-f]+, in SCRAMBLE called "
     "with the sample text and key 0: an exception that leaves SCRAMBLE or UNSCRAMBLE ends the program$"},
    // Whether a call is running when the thread ends the process is up to
    // the scheduler; either way the line names the exit.
    {"AThreadOfItsOwnEndsTheProcess",
     "thread_exits",
     {L"round trip, sample text"},
     1,
     {"round trip, sample text"},
     "^FAIL round trip, sample text: (the library ended the check's process, with exit code 5, in (UN)?SCRAMBLE "
     "called with .*|the check's process ended, with exit code 5, while no call of the library was running \\(the "
     "check was .+\\).*; a thread that the library started, at TANGLER.DLL\\+0x[0-9a-f]+, was still running: .*)$"},
    // Results that are no OLE string are never read as one: each is a FAIL
    // that says so, never a crash of the tool.
    {"ReturnsAStaticBuffer",
     "returns_static",
     {},
     1,
     kNotOleFailing,
     "^FAIL results: SCRAMBLE returned a pointer that is not a live OLE string allocation \\(SCRAMBLE called with "
     "the sample text and key 0\\)"},
    // Its buffers are never freed, which the memory check sees too.
    {"ReturnsAMallocedBuffer",
     "returns_malloc",
     {},
     1,
     WithMemoryCheck(kNotOleFailing),
     "^FAIL round trip, sample text: the result of SCRAMBLE for the sample text with key 0 cannot be read back: it "
     "is not a live OLE string allocation"},
    // Committed once and kept: nothing grows from call to call, so only
    // what is kept shows it.
    {"KeepsMemoryForGood",
     "keeps_memory",
     {L"memory per call", L"memory kept"},
     1,
     {"memory kept"},
     "^FAIL memory kept: after \\d+ calls, every result freed, the process had (\\d+\\.\\d) MiB more private memory "
     "committed than before the library was loaded: over the 64 MiB allowed",
     KeptMiB},
    {"EndsTheProgramWithAnExitCodeOfItsOwn",
     "exit_code",
     {L"the program's end"},
     1,
     {"the program's end"},
     "^FAIL the program's end: ExitProcess\\(0\\), with the library still loaded as the program ends, ended the "
     "process with exit code 7 instead of exit code 0: the program's exit code would be the library's"},
    // A wild write that reaches the record the tool keeps in the check's
    // process: the tool never acts on what the record then says.
    {"WritesOverTheCallersMemory",
     "scribbles",
     {L"round trip, empty text"},
     1,
     {"round trip, empty text"},
     "^FAIL round trip, empty text: the record that tangler-check keeps in the check's process was written over "
     "\\(its count of the library's calls went backwards or past any count a check makes\\)"},
    // Its thread allocates and frees OLE strings all the while that the
    // allocator's hooks keep their books for the calls.
    // What a user's clean Windows would load: a runtime that Windows does
    // not ship, which Wine does; a DLL of the author's own, shipped beside
    // it; a function that Windows XP lacks.
    {"ImportsTheVisualCxxRuntime",
     "vc_runtime",
     {L"runs on a clean Windows"},
     1,
     {"runs on a clean Windows"},
     "^FAIL runs on a clean Windows: TANGLER.DLL imports from vcruntime140.dll, the Visual C\\+\\+ 2015-2022 "
     "runtime, which not every Windows that the program supports ships, and which is not beside it: it loaded here "
     "only because Wine supplies a builtin copy of it, which Windows does not; .*: ship it beside the program, or "
     "link the runtime statically \\(/MT, -static\\)$"},
    {"ShipsADllOfItsOwnBesideIt",
     "ships_helper",
     {L"runs on a clean Windows"},
     0,
     {},
     "^PASS runs on a clean Windows: every DLL it imports from Windows \\(.*\\) comes with every Windows from "
     "Windows XP.*; note: it imports from tangle-helper.dll, which lies beside it: ship it with TANGLER.DLL, beside "
     "the program$"},
    {"CallsAFunctionThatWindowsXpLacks",
     "imports_vista",
     {L"runs on a clean Windows"},
     1,
     {"runs on a clean Windows"},
     "^FAIL runs on a clean Windows: TANGLER.DLL imports GetTickCount64 \\(Windows Vista\\) from KERNEL32.dll, which "
     "Windows XP( x64)?, the program's oldest, lacks: Windows would refuse to start the program there"},
    {"AllocatesOleStringsOnAThreadOfItsOwn",
     "ole_threads",
     {L"handle left in t", L"round trip, sample text", L"what the program shows"},
     0,
     {},
     "^PASS round trip, sample text: "},
};

class TanglerCheckOnHostileLibrary : public ::testing::TestWithParam<HostileCase> {};

TEST_P(TanglerCheckOnHostileLibrary, NamesWhatItDid) {
    const HostileCase &c = GetParam();
    const ToolRun run = RunHostileCase(c);
    SCOPED_TRACE(run.Output());
    ASSERT_FALSE(run.lines.empty());
    if (c.exitCode == 2) {
        // The load is the library's fault: nothing is checked, and the
        // reason is the last line.
        EXPECT_TRUE(run.Checks("PASS").empty());
        EXPECT_TRUE(Matches(run.lines.back(), c.line));
        return;
    }
    const std::size_t passed = run.Checks("PASS").size(), failed = run.Checks("FAIL").size();
    EXPECT_EQ(run.lines.back(), std::to_string(passed) + " passed, " + std::to_string(failed) + " failed");
    EXPECT_EQ(passed + failed, c.failing.count("exports") != 0 ? 1u : c.only.empty() ? kChecks : 1u + c.only.size());
}

INSTANTIATE_TEST_SUITE_P(Libraries, TanglerCheckOnHostileLibrary, ::testing::ValuesIn(kHostile), CaseName{});

// ---- registers the convention preserves -------------------------------

// Libraries whose every result is right, but whose calls each leave one
// register changed that the calling convention preserves, of each kind the
// machine has: without the probe's care the tool's own code crashed after
// the call, as the program would.
struct RegisterCase {
    const char *name;
    const char *dll;      // the double's name
    const char *shownAs;  // the register, as the FAIL line names it
};

#if defined(__i386__)
const RegisterCase kRegisters[] = {
    {"Ebx", "clobbers_ebx", "ebx"},
    {"Esi", "clobbers_esi", "esi"},
    {"Edi", "clobbers_edi", "edi"},
    {"FramePointer", "clobbers_ebp", "ebp"},
    {"DirectionFlag", "clobbers_direction", "the direction flag"},
};
#else
const RegisterCase kRegisters[] = {
    {"Rbx", "clobbers_rbx", "rbx"},          {"Rsi", "clobbers_rsi", "rsi"},
    {"FramePointer", "clobbers_rbp", "rbp"}, {"R12", "clobbers_r12", "r12"},
    {"R15", "clobbers_r15", "r15"},          {"Xmm6", "clobbers_xmm6", "xmm6"},
    {"Xmm15", "clobbers_xmm15", "xmm15"},    {"DirectionFlag", "clobbers_direction", "the direction flag"},
};
#endif

void PrintTo(const RegisterCase &c, std::ostream *out) { *out << c.name; }

class TanglerCheckOnChangedRegister : public ::testing::TestWithParam<RegisterCase> {};

// Every check whose calls changed one fails, naming it; here two.
TEST_P(TanglerCheckOnChangedRegister, FailsTheChecksAndNamesTheRegister) {
    const RegisterCase &c = GetParam();
    const ToolRun run = RunTool(
        {L"--only", L"calling convention", L"--only", L"round trip, lengths", DoubleFolder(c.dll) + L"TANGLER.DLL"});
    SCOPED_TRACE(run.Output());
    EXPECT_EQ(run.exitCode, 1u);
    EXPECT_EQ(run.Checks("FAIL"), (std::set<std::string>{"calling convention", "round trip, lengths"}));
    const std::string value = c.shownAs[0] == 't' ? "(clear|set)" : "0x[0-9A-F]+";
    EXPECT_TRUE(run.HasLine("^FAIL calling convention: SCRAMBLE changed " + std::string(c.shownAs) + " \\(" + value +
                            " became " + value +
                            "\\), which the calling convention says a function leaves as it found it \\(SCRAMBLE "
                            "called with the sample text and key 43200\\): the program keeps values of its own "
                            "there across the call, and would crash or go wrong right after it$"));
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back(), "1 passed, 2 failed");
}

INSTANTIATE_TEST_SUITE_P(Registers, TanglerCheckOnChangedRegister, ::testing::ValuesIn(kRegisters), CaseName{});

// ---- some checks only -----------------------------------------------

struct SubsetCase {
    const char *name;
    const wchar_t *dll;  // relative to bin/
    std::vector<std::wstring> only;
    DWORD exitCode;
    std::set<std::string> passing, failing;  // exactly the checks reported
};

const SubsetCase kSubsets[] = {
    {"TwoChecksInTheirOwnOrder",
     L"TANGLER.DLL",
     {L"floating point", L"calling convention"},
     0,
     {"exports", "calling convention", "floating point"},
     {}},
    {"AFailingCheck", L"doubles\\rounding\\TANGLER.DLL", {L"floating point"}, 1, {"exports"}, {"floating point"}},
    // The exports check runs first whatever is named, and stops the rest.
    {"ExportsFirst", L"doubles\\decorated\\TANGLER.DLL", {L"round trip, sample text"}, 1, {}, {"exports"}},
};

void PrintTo(const SubsetCase &c, std::ostream *out) { *out << c.name; }

class TanglerCheckOnly : public ::testing::TestWithParam<SubsetCase> {};

TEST_P(TanglerCheckOnly, RunsTheExportsCheckAndTheNamedOnes) {
    const SubsetCase &c = GetParam();
    std::vector<std::wstring> arguments;
    for (const auto &name : c.only) arguments.insert(arguments.end(), {L"--only", name});
    arguments.push_back(ProgramFolder() + c.dll);
    const ToolRun run = RunTool(arguments);
    SCOPED_TRACE(run.Output());

    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.Checks("PASS"), c.passing);
    EXPECT_EQ(run.Checks("FAIL"), c.failing);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back(),
              std::to_string(c.passing.size()) + " passed, " + std::to_string(c.failing.size()) + " failed");
}

INSTANTIATE_TEST_SUITE_P(Subsets, TanglerCheckOnly, ::testing::ValuesIn(kSubsets), CaseName{});

SECURITY_ATTRIBUTES kInherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};

// A handle as the check's process takes it on its command line.
std::wstring Number(HANDLE handle) { return std::to_wstring(reinterpret_cast<ULONG_PTR>(handle)); }

// A relative path means the file in the current folder, not the TANGLER.DLL
// that lies beside the tool and that a plain LoadLibrary would find first.
TEST(TanglerCheck, TakesARelativePathFromTheCurrentFolder) {
    ToolOptions options;
    options.folder = ProgramFolder() + L"doubles\\not_reversible";
    const ToolRun run = RunTool({L"TANGLER.DLL"}, options);
    EXPECT_EQ(run.exitCode, 1u) << run.Output();
    EXPECT_TRUE(run.HasLine("^Checking .*\\\\doubles\\\\not_reversible\\\\TANGLER.DLL$")) << run.Output();
}

// The processes that `parent` started and that still run, opened for
// waiting on and ending, with their ids.
std::vector<std::pair<HANDLE, DWORD>> ChildrenOf(DWORD parent) {
    std::vector<std::pair<HANDLE, DWORD>> children;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return children;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        if (entry.th32ParentProcessID == parent)
            if (HANDLE child = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, entry.th32ProcessID))
                children.emplace_back(child, entry.th32ProcessID);
    CloseHandle(snapshot);
    return children;
}

// Whether the process is inside a call of the hangs double, which sets an
// event of its process id then.
bool InHangingCall(DWORD process) {
    HANDLE inCall = OpenEventW(SYNCHRONIZE, FALSE, (L"tangle-hangs-in-call-" + std::to_wstring(process)).c_str());
    if (inCall == nullptr) return false;
    const bool set = WaitForSingleObject(inCall, 0) == WAIT_OBJECT_0;
    CloseHandle(inCall);
    return set;
}

// The checks' processes belong to the tool: however the tool ends (here it
// is ended from outside, as a CI runner's timeout ends it), they end with
// it, and none is left behind in a call that never returns.
TEST(TanglerCheck, TheChecksProcessesEndWhenTheToolIsEnded) {
    ChildProgram tool(ProgramFolder() + L"tangler-check.exe",
                      L"--hang-seconds 600 \"" + DoubleFolder("hangs") + L"TANGLER.DLL\"");
    ASSERT_TRUE(tool.Started());
    // Every call hangs: after the exports check, four checks' processes
    // wait in their first call; every process of the tool must end with
    // it. The tool is ended only once all four are inside the call: ended
    // while one of them was still starting, the tool took Wine 8's
    // wineserver down with it now and then (the job that ends them closes
    // as the tool, inside it, ends), and every program of the prefix with
    // it. That is Wine's fault, and not what this test is for.
    std::vector<std::pair<HANDLE, DWORD>> checks;
    const bool running = WaitUntil([&] {
        for (const auto &check : checks) CloseHandle(check.first);
        checks = ChildrenOf(tool.ProcessId());
        int inCall = 0;
        for (const auto &check : checks) inCall += InHangingCall(check.second) ? 1 : 0;
        return inCall == 4;
    });
    ASSERT_TRUE(running) << checks.size() << " processes of the tool running, not 4 inside a call";
    TerminateProcess(tool.Process(), 1);
    for (const auto &check : checks) {
        if (WaitForSingleObject(check.first, HangMs()) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "a check's process outlived the tool";
            TerminateProcess(check.first, 1);
        }
        CloseHandle(check.first);
    }
}

// A failure of the tool is not the library's: with no folder to put its
// scratch file in, it checks nothing, says why, and ends with 3.
TEST(TanglerCheck, ReportsItsOwnFailureAsSuchNotAsAFailOfTheLibrary) {
    const std::wstring missing = TempPath(L"tangler-check-no-such-folder-" + std::to_wstring(GetCurrentProcessId()));
    ToolOptions options;
    options.tempFolder = missing;
    const ToolRun run = RunTool({ProgramFolder() + L"TANGLER.DLL"}, options);
    EXPECT_EQ(run.exitCode, 3u) << run.Output();
    EXPECT_TRUE(
        run.HasLine("^tangler-check: the check \"exports\" could not run, through no fault of the library: "
                    "tangler-check cannot make its scratch file in .*tangler-check-no-such-folder-\\d+"
                    "\\\\: .+ \\(error \\d+\\)$"))
        << run.Output();
    EXPECT_TRUE(run.Checks("PASS").empty() && run.Checks("FAIL").empty()) << run.Output();
}

// The other side: a check's process that cannot write to its scratch file
// (here, a handle that is no file) says why before it loads the library.
TEST(TanglerCheck, ACheckProcessThatCannotWriteItsVerdictSaysWhy) {
    // A section it can map, so that writing is what fails.
    HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, &kInherited, PAGE_READWRITE, 0, 4096, nullptr);
    ASSERT_NE(section, nullptr);
    const ToolRun run = RunTool({L"--run-check", L"1", L"4660", Number(section), ProgramFolder() + L"TANGLER.DLL"});
    CloseHandle(section);
    EXPECT_EQ(run.exitCode, 3u) << run.Output();
    EXPECT_TRUE(run.HasLine("^tangler-check: the check's process cannot write to its scratch file: .+ \\(error 6\\)$"))
        << run.Output();
}

// A check's process whose set-up fails (here, a handle that is no section
// of shared memory) says so before it writes that it has begun: for the
// tool, the check never reached the library, and the reason is in the
// scratch file.
TEST(TanglerCheck, ACheckProcessThatCannotMapTheSharedRecordHasNotBegun) {
    const std::wstring path = TempPath(L"tangler-check-scratch-" + std::to_wstring(GetCurrentProcessId()));
    HANDLE scratch = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                 &kInherited, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                                 nullptr);
    ASSERT_NE(scratch, INVALID_HANDLE_VALUE);
    const ToolRun run = RunTool({L"--run-check", L"1", Number(scratch), L"4664", ProgramFolder() + L"TANGLER.DLL"});
    std::string written(4096, '\0');
    DWORD got = 0;
    SetFilePointer(scratch, 0, nullptr, FILE_BEGIN);
    ReadFile(scratch, &written[0], static_cast<DWORD>(written.size()), &got, nullptr);
    written.resize(got);
    CloseHandle(scratch);
    EXPECT_EQ(run.exitCode, 3u) << run.Output();
    EXPECT_TRUE(
        run.HasLine("^tangler-check: the check's process cannot see the memory it shares with "
                    "tangler-check: .+ \\(error 6\\)$"))
        << run.Output();
    EXPECT_EQ(written.find("tangler-check:BEGUN"), std::string::npos) << written;
    EXPECT_NE(written.find("tangler-check:CANNOT-RUN cannot see the memory it shares with tangler-check: "),
              std::string::npos)
        << written;
}

// An unwritable report is the tool's failure, whatever the checks found.
TEST(TanglerCheck, CannotWriteItsReportEndsWith3) {
    const std::wstring report =
        TempPath(L"tangler-check-no-such-folder-" + std::to_wstring(GetCurrentProcessId()) + L"\\report.xml");
    const ToolRun run =
        RunTool({L"--junit", report, L"--only", L"round trip, sample text", ProgramFolder() + L"TANGLER.DLL"});
    EXPECT_EQ(run.exitCode, 3u) << run.Output();
    EXPECT_TRUE(run.HasLine("^tangler-check: cannot write the JUnit report to .*report\\.xml: .+ \\(error 3\\)$"))
        << run.Output();
}

// ---- what it cannot check --------------------------------------------

struct UsageCase {
    const char *name;
    std::vector<std::wstring> arguments;
    DWORD exitCode;
    const char *line;
};

const UsageCase kUsage[] = {
    {"NoArgument", {}, 3, "^tangler-check: no DLL given$"},
    {"TwoArguments", {L"a.dll", L"b.dll"}, 3, "^tangler-check: give exactly one DLL$"},
    {"UnknownOption", {L"--fast"}, 3, "^tangler-check: unknown option --fast$"},
    {"OnlyWithoutACheck", {L"--only"}, 3, "^tangler-check: --only needs the name of a check: \"exports\", "},
    {"OnlyAnUnknownCheck",
     {L"--only", L"floating", L"TANGLER.DLL"},
     3,
     "^tangler-check: there is no check \"floating\"; the checks are \"exports\", \"runs on a clean Windows\", "
     "\"calling convention\", "},
    {"MissingFile",
     {L"no-such-folder\\TANGLER.DLL"},
     2,
     "^tangler-check: cannot load .*\\\\no-such-folder\\\\TANGLER.DLL: .+ \\(error 3\\)$"},
    {"Help",
     {L"--help"},
     0,
     "^  3\\. UNSCRAMBLE of SCRAMBLE's result, with the same key variable \\(rewritten or not\\),$"},
    {"HelpNamesTheChecks", {L"--help"}, 0, "^  round trip, sample text$"},
    {"HelpNamesTheHangBound", {L"--help"}, 0, "^--hang-seconds N: a load, call or unload of the library that"},
    {"HelpGivesTheOtherDeadlines",
     {L"--help"},
     0,
     "^Every other phase of a check's process has N \\+ 30 seconds, kept on tangler-check's$"},
    {"HelpGivesTheExitCodes", {L"--help"}, 0, "^  3  the command line is wrong, or tangler-check itself could not"},
    {"JunitWithoutAFile",
     {L"TANGLER.DLL", L"--junit"},
     3,
     "^tangler-check: --junit needs the path of the file to write the report to$"},
    {"HangSecondsWithoutANumber",
     {L"TANGLER.DLL", L"--hang-seconds"},
     3,
     "^tangler-check: --hang-seconds needs a whole number of seconds from 1 to 86400$"},
    {"HangSecondsZero",
     {L"--hang-seconds", L"0", L"TANGLER.DLL"},
     3,
     "^tangler-check: --hang-seconds needs a whole number of seconds from 1 to 86400$"},
    {"HangSecondsNotANumber",
     {L"--hang-seconds", L"5s", L"TANGLER.DLL"},
     3,
     "^tangler-check: --hang-seconds needs a whole number of seconds from 1 to 86400$"},
};

void PrintTo(const UsageCase &c, std::ostream *out) { *out << c.name; }

class TanglerCheckUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(TanglerCheckUsage, AnswersWithoutChecking) {
    const ToolRun run = RunTool(GetParam().arguments);
    EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.Output();
    EXPECT_TRUE(run.HasLine(GetParam().line)) << run.Output();
    EXPECT_TRUE(run.Checks("PASS").empty() && run.Checks("FAIL").empty()) << run.Output();
}

INSTANTIATE_TEST_SUITE_P(CommandLines, TanglerCheckUsage, ::testing::ValuesIn(kUsage), CaseName{});

// Files that exist but that no process of the tool's kind can load.
class TanglerCheckFile : public ::testing::Test {
protected:
    void Write(const std::string &bytes) { std::ofstream(path_.c_str(), std::ios::binary) << bytes; }
    void TearDown() override { DeleteFileW(path_.c_str()); }
    const std::wstring path_ = TempPath(L"tangler-check-test-" + std::to_wstring(GetCurrentProcessId()) + L".dll");
};

TEST_F(TanglerCheckFile, RejectsAFileThatIsNoDll) {
    Write("This is text, not a DLL.\r\n");
    const ToolRun run = RunTool({path_});
    EXPECT_EQ(run.exitCode, 2u);
    EXPECT_TRUE(
        run.HasLine("^tangler-check: cannot load .*tangler-check-test-\\d+\\.dll: .+ \\(error 193\\); "
                    "it is not a Windows DLL at all$"))
        << run.Output();
}

TEST_F(TanglerCheckFile, NamesTheOtherMachineOfADll) {
    // An MZ stub pointing at PE headers for the other x86 word size.
    std::string image(512, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    image[0x3C] = 0x40;
    image.replace(0x40, 4, std::string("PE\0\0", 4));
    image[0x44] = static_cast<char>(kOtherMachine & 0xFF);
    image[0x45] = static_cast<char>(kOtherMachine >> 8);
    image[0x56] = static_cast<char>(pe::kFileIsDll >> 8);
    Write(image);
    const ToolRun run = RunTool({path_});
    EXPECT_EQ(run.exitCode, 2u);
    const std::string expected = sizeof(void *) == 8
                                     ? "it is a 32-bit x86 DLL, and this tangler-check checks 64-bit x64 DLLs"
                                     : "it is a 64-bit x64 DLL, and this tangler-check checks 32-bit x86 DLLs";
    EXPECT_TRUE(run.HasLine("\\(error 193\\); " + expected)) << run.Output();
}

// ---- damaged files -----------------------------------------------------

// Copies of the reference DLL, damaged as a failed build, a cut-off
// download or a broken linker leaves them: each cannot be loaded, and the
// line says why in words of its own.
struct DamagedCase {
    const char *name;
    std::string (*damage)(std::string reference, const PeLayout &layout);
    const char *line;  // after "tangler-check: cannot load <path>: "
};

const DamagedCase kDamaged[] = {
    {"Empty", [](std::string, const PeLayout &) { return std::string(); },
     "the file is empty \\(0 bytes\\): the build or the copy that made it did not finish$"},
    {"TruncatedInItsHeaders",
     [](std::string dll, const PeLayout &layout) { return dll.substr(0, layout.optionalHeader + 16); },
     "the file is truncated: its headers need \\d+ bytes and it has only \\d+; the build or the copy that made it "
     "did not finish$"},
    {"TruncatedInItsSections", [](std::string dll, const PeLayout &) { return dll.substr(0, dll.size() / 2); },
     "the file is truncated: its sections need \\d+ bytes and it has only \\d+; the build or the copy that made it "
     "did not finish$"},
    {"AProgram",
     [](std::string dll, const PeLayout &layout) {
         auto header = ReadAt<pe::FileHeader>(dll, layout.fileHeader);
         header.characteristics &= static_cast<std::uint16_t>(~pe::kFileIsDll);
         WriteAt(dll, layout.fileHeader, header);
         return dll;
     },
     "it is a program \\(an \\.exe\\), not a DLL: build TANGLER.DLL as a DLL$"},
    {"ForTheOtherMachine",
     [](std::string dll, const PeLayout &layout) {
         auto header = ReadAt<pe::FileHeader>(dll, layout.fileHeader);
         header.machine = kOtherMachine;
         WriteAt(dll, layout.fileHeader, header);
         return dll;
     },
     sizeof(void *) == 8 ? ".+ \\(error 193\\); it is a 32-bit x86 DLL, and this tangler-check checks 64-bit x64 "
                           "DLLs: use the tangler-check built for 32-bit x86$"
                         : ".+ \\(error 193\\); it is a 64-bit x64 DLL, and this tangler-check checks 32-bit x86 "
                           "DLLs: use the tangler-check built for 64-bit x64$"},
    {"ExportDirectoryOutsideTheImage",
     [](std::string dll, const PeLayout &layout) {
         auto entry = ReadAt<pe::DataDirectory>(dll, layout.exportEntry);
         entry.rva = layout.sizeOfImage + 0x1000;
         WriteAt(dll, layout.exportEntry, entry);
         return dll;
     },
     "its export directory \\(0x[0-9A-F]+ bytes at RVA 0x[0-9A-F]+\\) lies outside the 0x[0-9A-F]+-byte image$"},
    {"ExportCountPastTheImage",
     [](std::string dll, const PeLayout &layout) {
         auto exports = ReadAt<pe::ExportDirectory>(dll, layout.exportDirectory);
         exports.numberOfNames = 0x10000000;
         WriteAt(dll, layout.exportDirectory, exports);
         return dll;
     },
     "its export directory is damaged: its table of names \\(268435456 entries at RVA 0x[0-9A-F]+\\) reaches "
     "outside the 0x[0-9A-F]+-byte image or the file$"},
    {"ExportNameOutsideTheImage",
     [](std::string dll, const PeLayout &layout) {
         WriteAt(dll, layout.exportNames, std::uint32_t{0x7FFFFFF0});
         return dll;
     },
     "its export directory is damaged: the name of export 0 \\(RVA 0x7FFFFFF0\\) lies outside the image$"},
    {"ExportAddressOutsideTheImage",
     [](std::string dll, const PeLayout &layout) {
         auto exports = ReadAt<pe::ExportDirectory>(dll, layout.exportDirectory);
         exports.addressOfFunctions = 0xFFFFFF00;
         WriteAt(dll, layout.exportDirectory, exports);
         return dll;
     },
     "its export directory is damaged: its table of addresses \\(\\d+ entries at RVA 0xFFFFFF00\\) reaches outside "
     "the 0x[0-9A-F]+-byte image or the file$"},
};

void PrintTo(const DamagedCase &c, std::ostream *out) { *out << c.name; }

class TanglerCheckOnDamagedFile : public ::testing::TestWithParam<DamagedCase> {
protected:
    void TearDown() override { DeleteFileW(path_.c_str()); }
    const std::wstring path_ = TempPath(L"tangler-check-damaged-" + std::to_wstring(GetCurrentProcessId()) + L".dll");
};

TEST_P(TanglerCheckOnDamagedFile, CannotBeLoadedAndSaysWhy) {
    std::string reference;
    ASSERT_TRUE(ReadBytes(ProgramFolder() + L"TANGLER.DLL", reference));
    PeLayout layout;
    ASSERT_TRUE(FindPeLayout(reference, layout)) << "the reference DLL's export directory is not where it should be";
    ASSERT_TRUE(WriteBytes(path_, GetParam().damage(reference, layout)));
    const ToolRun run = RunTool({path_});
    SCOPED_TRACE(run.Output());
    EXPECT_EQ(run.exitCode, 2u);
    EXPECT_TRUE(
        run.HasLine("^tangler-check: cannot load .*tangler-check-damaged-\\d+\\.dll: " + std::string(GetParam().line)))
        << "no line matches: " << GetParam().line;
    EXPECT_TRUE(run.Checks("PASS").empty() && run.Checks("FAIL").empty());
}

INSTANTIATE_TEST_SUITE_P(Files, TanglerCheckOnDamagedFile, ::testing::ValuesIn(kDamaged), CaseName{});

TEST(TanglerCheck, NamesAFolderAsAFolder) {
    const std::wstring folder = TempPath(L"tangler-check-folder-" + std::to_wstring(GetCurrentProcessId()));
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    const ToolRun run = RunTool({folder});
    RemoveDirectoryW(folder.c_str());
    EXPECT_EQ(run.exitCode, 2u) << run.Output();
    EXPECT_TRUE(
        run.HasLine("^tangler-check: cannot load .*tangler-check-folder-\\d+: it is a folder, not a file: "
                    "give the path of the DLL inside it$"))
        << run.Output();
}

// ---- paths -------------------------------------------------------------

// A copy of the reference DLL in `folder` (made with its parents, in the
// \\?\ form that any length allows), removed with it when the test ends.
class ReferenceCopy {
public:
    explicit ReferenceCopy(const std::vector<std::wstring> &folders) {
        std::wstring path = TempPath(L"");
        for (const auto &name : folders) {
            path += name + L"\\";
            CreateDirectoryW((L"\\\\?\\" + path).c_str(), nullptr);
            made_.push_back(path);
        }
        dll_ = path + L"TANGLER.DLL";
        copied_ = CopyFileW((ProgramFolder() + L"TANGLER.DLL").c_str(), (L"\\\\?\\" + dll_).c_str(), FALSE) != 0;
    }
    ~ReferenceCopy() {
        DeleteFileW((L"\\\\?\\" + dll_).c_str());
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) RemoveDirectoryW((L"\\\\?\\" + *it).c_str());
    }
    ReferenceCopy(const ReferenceCopy &) = delete;
    ReferenceCopy &operator=(const ReferenceCopy &) = delete;

    bool Copied() const { return copied_; }
    const std::wstring &Dll() const { return dll_; }

private:
    std::vector<std::wstring> made_;
    std::wstring dll_;
    bool copied_ = false;
};

TEST(TanglerCheck, ChecksALibraryInAFolderWithSpacesAndLettersBeyondAscii) {
    const ReferenceCopy copy({L"tangler check " + std::to_wstring(GetCurrentProcessId()) + L" \u00fcber \u65e5\u672c"});
    ASSERT_TRUE(copy.Copied());
    const ToolRun run = RunTool({L"--only", L"round trip, sample text", copy.Dll()});
    EXPECT_EQ(run.exitCode, 0u) << run.Output();
    EXPECT_TRUE(
        run.HasLine("^Checking .*\\\\tangler check \\d+ " + Utf8(L"\u00fcber \u65e5\u672c") + "\\\\TANGLER.DLL$"))
        << run.Output();
    EXPECT_EQ(run.Checks("PASS"), (std::set<std::string>{"exports", "round trip, sample text"})) << run.Output();
}

// A path of MAX_PATH characters or more: checked where the system loads a
// DLL from it (Wine does), else a line that says so; never a generic error.
TEST(TanglerCheck, TakesAPathLongerThanMaxPath) {
    std::vector<std::wstring> folders = {L"tangler-check-long-" + std::to_wstring(GetCurrentProcessId())};
    for (int i = 0; i < 6; ++i) folders.push_back(std::wstring(50, static_cast<wchar_t>(L'a' + i)));
    const ReferenceCopy copy(folders);
    ASSERT_TRUE(copy.Copied());
    ASSERT_GE(copy.Dll().size(), static_cast<std::size_t>(MAX_PATH));
    const ToolRun run = RunTool({L"--only", L"round trip, sample text", copy.Dll()});
    if (run.exitCode == 0) {
        EXPECT_EQ(run.Checks("PASS"), (std::set<std::string>{"exports", "round trip, sample text"})) << run.Output();
    } else {
        EXPECT_EQ(run.exitCode, 2u) << run.Output();
        EXPECT_TRUE(
            run.HasLine("^tangler-check: cannot load .*: its path is \\d+ characters long, and this system "
                        "loads no DLL from a path of MAX_PATH \\(260\\) characters or more"))
            << run.Output();
    }
}

}  // namespace
