// tangler-check's rules, called directly: the judge of a check's process's
// end, the reader of its scratch file, the lines as both sides write them,
// the deadlines and the JUnit report. The doubles reach these rules only
// through the program, one way of failing each; these tables reach every
// kind of end, those that no double produces among them.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <regex>
#include <string>
#include <vector>

#include "check_channel.h"
#include "checks.h"
#include "deadlines.h"
#include "judge.h"
#include "junit_report.h"
#include "supervisor.h"
#include "utf8.h"

namespace {

// ---- the judge -------------------------------------------------------

// Who the verdict blames: the library (a FAIL, or a DLL that cannot be
// loaded) or the tool itself (nothing known about the library).
enum class Blamed { kNobody, kLibrary, kLibraryLoad, kTool };

// One row of the judge's table: `child`, `programsEnd`, `imports` and `path` are what Judge is
// given, `blamed` and `text` what must come out. The rows are filled by position, so in a row that
// ends `{}, {}, Blamed::...` the first pair of braces is the import list and the second the path;
// a new field belongs at the end, or every row must change.
struct EndCase {
    const char *name;
    ChildOutcome child;
    bool programsEnd;  // the check that ends with the library loaded
    std::vector<std::string> imports;
    std::wstring path;  // of the DLL; empty: a short one
    Blamed blamed;
    const char *text;  // a regular expression that the verdict's text or reason matches
};

// The base that the other builders start from: a check that began, with every field not set here
// left at its default. `what` and `activity` are filled because the verdicts quote them: the rows
// look for "SCRAMBLE called" and "the check was between calls" in the judge's text, so a change to
// either string must be made in those expressions too.
ChildOutcome Begun() {
    ChildOutcome child;
    child.begun = true;
    child.what = "SCRAMBLE called with a 52-byte text (the sample text) and key 0";
    child.activity = "between calls";
    return child;
}

// `stretch` names the phase that the process was last in, and `inStretch` says whether it was
// still inside it. With kCall, true means that the end came during a call of the library, false
// that the call had returned; the judge words the two differently.
ChildOutcome Ended(DWORD exitCode, Stretch stretch, bool inStretch) {
    ChildOutcome child = Begun();
    child.exitCode = exitCode;
    child.stretch = stretch;
    child.inStretch = inStretch;
    return child;
}

// A check that wrote its verdict and went on to its end, hence kEnd. The exit code is 0 unless a
// row gives one: the row with a PASS and exit code 7 is judged against the library, because there
// the check is the one of the program's end, where the exit code counts as well as the verdict.
ChildOutcome Verdict(VerdictKind kind, const char *text, DWORD exitCode = 0) {
    ChildOutcome child = Ended(exitCode, Stretch::kEnd, true);
    child.kind = kind;
    child.verdict = text;
    return child;
}

// A process that went past one of its deadlines. `seconds` is the bound that the verdict quotes,
// 10 for a stretch and 40 for the start, the end and the time between stretches; the rows for an
// overwritten watch pass 0, as no time is involved there.
ChildOutcome Overran(Overrun overrun, DWORD seconds, Stretch stretch, bool inStretch) {
    // The exit code is 1 in every overrun, but the rows look for the overrun's own words: the
    // judge has to consider `overrun` before it explains an exit code.
    ChildOutcome child = Ended(1, stretch, inStretch);
    child.overrun = overrun;
    child.overrunSeconds = seconds;
    return child;
}

// A load that came back with an error, so the process is no longer inside the load stretch and its
// exit code is 0. `raised` is what crashed on the way, if anything did; it travels in `verdict`,
// and the judge puts it before the loader's own reason.
ChildOutcome CannotLoad(DWORD error, const char *raised = "") {
    ChildOutcome child = Ended(0, Stretch::kLoad, false);
    child.kind = VerdictKind::kCannotLoad;
    child.loadError = error;
    child.verdict = raised;
    return child;
}

// Lets a row alter a field or two in the middle of its initializer. The child is taken by value,
// so the change stays in this row; `change` is a plain function pointer, so the lambdas passed
// here cannot capture anything.
ChildOutcome With(ChildOutcome child, void (*change)(ChildOutcome &)) {
    change(child);
    return child;
}

// The table is built at the first call and kept, so the references into it stay good for the whole
// run. The rows go from the tool's own failures through verdicts, refused loads and overruns to
// processes that ended by themselves; several differ from a neighbour in one field, which shows
// what that field decides.
const std::vector<EndCase> &EndCases() {
    static const std::vector<EndCase> cases = {
        // The tool's own failures: nothing is known about the library.
        {"the tool failed",
         With(Begun(), [](ChildOutcome &c) { c.toolFailure = "cannot make its scratch file"; }),
         false,
         {},
         {},
         Blamed::kTool,
         "^cannot make its scratch file$"},
        {"ended before it began",
         With(Ended(5, Stretch::kNone, false), [](ChildOutcome &c) { c.begun = false; }),
         false,
         {},
         {},
         Blamed::kTool,
         "ended with exit code 5 before it began the check"},
        {"did not begin",
         With(Overran(Overrun::kStart, 40, Stretch::kNone, false), [](ChildOutcome &c) { c.begun = false; }),
         false,
         {},
         {},
         Blamed::kTool,
         "did not begin within 40 seconds of its start"},
        // Its own verdicts.
        {"PASS",
         Verdict(VerdictKind::kPass, "every byte came back"),
         false,
         {},
         {},
         Blamed::kNobody,
         "^every byte came back$"},
        {"FAIL", Verdict(VerdictKind::kFail, "byte 3 differs"), false, {}, {}, Blamed::kLibrary, "^byte 3 differs$"},
        {"PASS at the program's end, exit code 0",
         Verdict(VerdictKind::kPass, "ended with exit code 0"),
         true,
         {},
         {},
         Blamed::kNobody,
         "^ended with exit code 0$"},
        {"PASS at the program's end, another exit code",
         Verdict(VerdictKind::kPass, "ended", 7),
         true,
         {},
         {},
         Blamed::kLibrary,
         "ended the process with exit code 7 instead of exit code 0: the program's exit code"},
        // A load that the loader refused.
        {"DllMain refused",
         CannotLoad(ERROR_DLL_INIT_FAILED),
         false,
         {},
         {},
         Blamed::kLibraryLoad,
         "^its DllMain returned FALSE"},
        {"an import missing from its DLL",
         CannotLoad(ERROR_PROC_NOT_FOUND),
         false,
         {"KERNEL32.dll"},
         {},
         Blamed::kLibraryLoad,
         "^a function that it imports is missing .*imports from KERNEL32.dll"},
        {"a DLL it imports not found",
         CannotLoad(ERROR_MOD_NOT_FOUND),
         false,
         {"KERNEL32.dll", "TANGLE-NO-SUCH-RUNTIME.dll"},
         {},
         Blamed::kLibraryLoad,
         "^it imports from TANGLE-NO-SUCH-RUNTIME.dll, which cannot be found beside it"},
        {"a DLL that its imports need not found",
         CannotLoad(ERROR_MOD_NOT_FOUND),
         false,
         {"KERNEL32.dll"},
         {},
         Blamed::kLibraryLoad,
         "^a DLL that one of the DLLs it imports needs \\(KERNEL32.dll\\) cannot be found"},
        {"a path too long",
         CannotLoad(ERROR_FILENAME_EXCED_RANGE),
         false,
         {},
         L"C:\\" + std::wstring(300, L'x'),
         Blamed::kLibraryLoad,
         "^its path is 303 characters long"},
        {"damaged",
         CannotLoad(ERROR_BAD_EXE_FORMAT),
         false,
         {},
         {},
         Blamed::kLibraryLoad,
         "^Windows' loader refused it: .*a section, relocation or import entry is damaged$"},
        {"crashed in DllMain, the load failed",
         CannotLoad(ERROR_DLL_INIT_FAILED, "crashed with an access violation"),
         false,
         {},
         {},
         Blamed::kLibraryLoad,
         "^its start-up code \\(DllMain, or a constructor of its globals\\) crashed with an access violation, and "
         "the loader failed the load: "},
        // Ends in the load.
        {"the load hung",
         Overran(Overrun::kStretch, 10, Stretch::kLoad, true),
         false,
         {},
         {},
         Blamed::kLibraryLoad,
         "^it did not finish loading within 10 seconds of LoadLibrary"},
        {"crashed in the load",
         With(Ended(0xC0000005, Stretch::kLoad, true),
              [](ChildOutcome &c) {
                  // A crash in the load leaves both a FAIL line and an exit code. The stretch
                  // decides here: the same FAIL outside the load would be a plain verdict, while
                  // inside it the row expects the library to count as one that cannot be loaded.
                  c.kind = VerdictKind::kFail;
                  c.verdict = "crashed with an access violation";
              }),
         false,
         {},
         {},
         Blamed::kLibraryLoad,
         "^its start-up code .* crashed with an access violation$"},
        {"ended the process in the load",
         Ended(1, Stretch::kLoad, true),
         false,
         {},
         {},
         Blamed::kLibraryLoad,
         "^it ended the process while loading, with exit code 1: its DllMain"},
        // Overruns of each phase.
        {"a call hung",
         Overran(Overrun::kStretch, 10, Stretch::kCall, true),
         false,
         {},
         {},
         Blamed::kLibrary,
         "^SCRAMBLE called with .* did not return within 10 seconds: a hang"},
        {"the unload hung",
         Overran(Overrun::kStretch, 10, Stretch::kUnload, true),
         false,
         {},
         {},
         Blamed::kLibrary,
         "^the library's DllMain did not return within 10 seconds of FreeLibrary"},
        {"stuck between calls",
         Overran(Overrun::kBetween, 40, Stretch::kCall, false),
         false,
         {},
         {},
         Blamed::kLibrary,
         "^the check's process did not go on within 40 seconds after SCRAMBLE called .* returned, "
         "between calls \\(the check was between calls\\)$"},
        {"did not end after its verdict",
         With(Overran(Overrun::kEnd, 40, Stretch::kEnd, true),
              [](ChildOutcome &c) {
                  // A PASS already written does not save a process that fails to end: the library
                  // is still blamed, and the earlier verdict is quoted in brackets at the end of
                  // the text.
                  c.kind = VerdictKind::kPass;
                  c.verdict = "fine";
              }),
         false,
         {},
         {},
         Blamed::kLibrary,
         "^the check's process did not end within 40 seconds after its verdict, .*\\(its verdict: PASS fine\\)$"},
        {"the program's end hung",
         Overran(Overrun::kEnd, 40, Stretch::kEnd, true),
         true,
         {},
         {},
         Blamed::kLibrary,
         "^ExitProcess\\(0\\), with the library still loaded as the program ends, did not end the process within "
         "40 seconds: the program would hang"},
        {"the watch written over",
         Overran(Overrun::kWatch, 0, Stretch::kCall, true),
         false,
         {},
         {},
         Blamed::kLibrary,
         "^the record that tangler-check keeps in the check's process was written over .*, after "
         "SCRAMBLE called"},
        {"the watch written over in the load",
         Overran(Overrun::kWatch, 0, Stretch::kLoad, true),
         false,
         {},
         {},
         Blamed::kLibrary,
         "^the record that tangler-check keeps in the check's process was written over"},
        // The process ended inside each stretch, and between them.
        {"abort() in a call",
         Ended(3, Stretch::kCall, true),
         false,
         {},
         {},
         Blamed::kLibrary,
         "^the library ended the check's process, with exit code 3, abort\\(\\)'s .*, in SCRAMBLE called"},
        {"a crash code in a call",
         Ended(0xC0000005, Stretch::kCall, true),
         false,
         {},
         {},
         Blamed::kLibrary,
         "^the library ended the check's process, with an access violation.*, in SCRAMBLE called"},
        {"ended in the unload",
         Ended(2, Stretch::kUnload, true),
         false,
         {},
         {},
         Blamed::kLibrary,
         "^the library ended the check's process, with exit code 2, as it was unloaded"},
        {"ended between calls, no thread of the library's",
         With(Ended(2, Stretch::kCall, false), [](ChildOutcome &c) { c.memoryKiB = 2048; }),
         false,
         {},
         {},
         Blamed::kLibrary,
         "^the check's process ended, with exit code 2, while no call of the library was running \\(the check was "
         "between calls\\); when tangler-check last looked, the process had 2048 KiB of memory committed; no "
         "thread that the library started was running$"},
        {"ended between calls, a thread of the library's",
         With(Ended(2, Stretch::kCall, false), [](ChildOutcome &c) { c.libraryThreads = {0x1234}; }),
         false,
         {},
         {},
         Blamed::kLibrary,
         "; a thread that the library started, at TANGLER.DLL\\+0x1234, was still running: ExitProcess, exit, "
         "abort or a crash on a thread of the library's own"},
    };
    return cases;
}

// Reduces the judge's answer to the party it blames. The first two kinds name it by themselves;
// for the rest `outcome.passed` decides, so a verdict that did not pass falls on the library.
Blamed BlamedBy(const Judged &judged) {
    switch (judged.kind) {
    case Judged::Kind::kToolFailed:
        return Blamed::kTool;
    case Judged::Kind::kCannotLoad:
        return Blamed::kLibraryLoad;
    default:
        return judged.outcome.passed ? Blamed::kNobody : Blamed::kLibrary;
    }
}

TEST(Judge, EveryKindOfEndHasItsVerdictAndItsParty) {
    // The second member marks the check that ends with the library still loaded. The judge then
    // describes an overrun at the end as ExitProcess not finishing, and takes an exit code other
    // than 0 for a failure.
    const Check plain{"results"}, programsEnd{"the program's end", true};
    for (const EndCase &c : EndCases()) {
        SCOPED_TRACE(c.name);
        Target target;
        // Rows without a path get a short one, so that the length of the path cannot be the reason
        // for a refusal. The one long path is 3 characters of "C:\" and 300 of "x", the 303 that
        // its verdict must name.
        target.shown = target.opened = c.path.empty() ? L"C:\\libs\\TANGLER.DLL" : c.path;
        // After "module not found" the judge works from this list: a DLL in it that cannot be
        // found is named, as TANGLE-NO-SUCH-RUNTIME.dll is; when each can be found, as
        // KERNEL32.dll can, the fault lies one level further down.
        target.pe.imports = c.imports;
        const Judged judged = Judge(c.programsEnd ? programsEnd : plain, c.child, target);
        EXPECT_EQ(BlamedBy(judged), c.blamed);
        // A verdict's text is in `outcome.text`, that of the other two kinds in `why`, so the
        // field has to be chosen by kind.
        const std::string &text = judged.kind == Judged::Kind::kVerdict ? judged.outcome.text : judged.why;
        // The search accepts a match anywhere in the text, so a row that means the whole text, or
        // its start, has to say so with ^ and $.
        EXPECT_TRUE(std::regex_search(text, std::regex(c.text))) << text;
    }
}

// ---- the scratch file -------------------------------------------------

TEST(ScratchFile, ItsLinesSayHowTheCheckEnded) {
    // `written` is the whole content of a scratch file; the fields after it are what the reader
    // must leave in a fresh ChildOutcome.
    struct Case {
        const char *name;
        std::string written;
        bool begun;
        VerdictKind kind;
        const char *verdict;
        DWORD loadError;
        const char *toolFailure;
    };
    // Together the rows fix the reader's rules. A mark counts at the start of a line and with its
    // whole word: "hello tangler-check:PASS" and "PASSED" are both ignored. A later verdict
    // replaces an earlier one, a last line without a line break still counts, and a bare \n ends a
    // line as \r\n does. CANNOT-LOAD has the error in decimal before its text, and CANNOT-RUN
    // becomes a failure of the tool, not a verdict.
    const Case cases[] = {
        {"nothing", "", false, VerdictKind::kNone, "", 0, ""},
        {"begun only", "tangler-check:BEGUN\r\n", true, VerdictKind::kNone, "", 0, ""},
        {"a verdict", "tangler-check:BEGUN\r\ntangler-check:PASS all good\r\n", true, VerdictKind::kPass, "all good", 0,
         ""},
        {"the last verdict counts",
         "tangler-check:BEGUN\r\ntangler-check:PASS fine\r\n\r\ntangler-check:FAIL crashed\r\n", true,
         VerdictKind::kFail, "crashed", 0, ""},
        {"the library's own writes",
         "tangler-check:BEGUN\r\nhello tangler-check:PASS no\r\ntangler-check:PASSED no\r\n", true, VerdictKind::kNone,
         "", 0, ""},
        {"a line cut short", "tangler-check:BEGUN\r\ntangler-check:FAIL half a li", true, VerdictKind::kFail,
         "half a li", 0, ""},
        {"a load refused", "tangler-check:BEGUN\ntangler-check:CANNOT-LOAD 1114 crashed with x\n", true,
         VerdictKind::kCannotLoad, "crashed with x", 1114, ""},
        {"a load refused, nothing raised", "tangler-check:BEGUN\r\ntangler-check:CANNOT-LOAD 126\r\n", true,
         VerdictKind::kCannotLoad, "", 126, ""},
        {"the process could not go on", "tangler-check:CANNOT-RUN cannot see the memory\r\n", false, VerdictKind::kNone,
         "", 0, "the check's process cannot see the memory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for every row, so that nothing from the row before can pass for something the
        // reader found.
        ChildOutcome outcome;
        ReadScratchFile(c.written, outcome);
        EXPECT_EQ(outcome.begun, c.begun);
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.verdict, c.verdict);
        EXPECT_EQ(outcome.loadError, c.loadError);
        EXPECT_EQ(outcome.toolFailure, c.toolFailure);
    }
}

// What one side writes, the other reads back as it was.
TEST(ScratchFile, LinesComeBackAsWritten) {
    // The load error is 0 in all but the CANNOT-LOAD lines, since the others have no place for a
    // number. Error 126 with an empty text checks that the number can end the line.
    const ChannelLine lines[] = {
        {LineKind::kBegun, 0, ""},
        {LineKind::kPass, 0, "every byte, keys 0 to 86400"},
        {LineKind::kFail, 0, "byte 3 differs"},
        {LineKind::kCannotLoad, 1114, "crashed with an access violation"},
        {LineKind::kCannotLoad, 126, ""},
        {LineKind::kCannotRun, 0, "cannot write to its scratch file"},
    };
    for (const ChannelLine &line : lines) {
        const std::string written = FormatLine(line);
        SCOPED_TRACE(written);
        // FormatLine ends a line with its break and ParseLine takes the line without it, so the
        // two characters are checked here and cut off below.
        ASSERT_EQ(written.substr(written.size() - 2), "\r\n");
        const auto read = ParseLine(written.substr(0, written.size() - 2));
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->kind, line.kind);
        EXPECT_EQ(read->loadError, line.loadError);
        EXPECT_EQ(read->text, line.text);
    }
    // A text's line breaks would end the line early: they become spaces.
    const auto flattened = ParseLine(FormatLine({LineKind::kFail, 0, "one\r\ntwo\nthree"}).substr(0, 33));
    // The 33 characters kept above are the 19 of "tangler-check:FAIL " and the 14 of the text,
    // which leaves out the closing line break. The text keeps its length because \r and \n each
    // become one space, hence the two spaces after "one".
    ASSERT_TRUE(flattened.has_value());
    EXPECT_EQ(flattened->text, "one  two three");
}

// The crash handlers' line: whatever its text's length, it stands on a
// line of its own, ends with its line break and fits its buffer.
TEST(ScratchFile, CrashLinesFitTheirBuffer) {
    // The line break and the mark before the text take 2 + 19 characters, and the closing break 2
    // more. Sizes 3 and 16 therefore cannot hold even the mark, 40 holds it with a piece of the
    // text, and 1024 still cuts the text, which has 2000 characters.
    for (const std::size_t size : {3u, 16u, 40u, 1024u}) {
        SCOPED_TRACE(size);
        std::vector<char> buffer(size);
        const std::string text(2000, 'x');
        const std::size_t n = FormatFailLine(buffer.data(), size, "crashed with %s", text.c_str());
        // Must stop the test, not just fail it: `n - 2` below is unsigned, and with n below 2 it
        // would wrap and make substr throw.
        ASSERT_GE(n, 2u);
        ASSERT_LE(n, size);
        const std::string line(buffer.data(), n);
        EXPECT_EQ(line.substr(n - 2), "\r\n");
        ChildOutcome outcome;
        // The earlier line has no line break of its own, as when a crash interrupts a write. The
        // break at the front of the crash line is what keeps FAIL from becoming part of the PASS
        // text.
        ReadScratchFile("tangler-check:PASS earlier" + line, outcome);
        // In the smaller buffers the mark itself is cut, so no verdict can be asked of them; that
        // they are not overrun and still end with a line break is checked above.
        if (size >= 40) {
            EXPECT_EQ(outcome.kind, VerdictKind::kFail) << line;
        }
    }
    char line[64];
    const std::size_t n = FormatFailLine(line, sizeof line, "abort() was called, %s", "in SCRAMBLE");
    // Built from the returned count, not from a terminating null. The line takes 2 + 19 + 31 + 2 =
    // 54 of the 64 characters, so nothing is cut and the whole of it can be compared.
    EXPECT_EQ(std::string(line, n), "\r\ntangler-check:FAIL abort() was called, in SCRAMBLE\r\n");
}

// ---- the check's command line -----------------------------------------

// What the tool writes, the system's own parser splits and the check's
// process reads back as it was: paths with spaces, a trailing backslash,
// the largest handle values.
TEST(CheckCommandLine, ComesBackWholeThroughTheSystemsParser) {
    struct Case {
        const wchar_t *program, *dll;
        ULONG_PTR scratch, watch;
        std::size_t index;
    };
    // The second row has spaces in both paths, the last check's index and handle values just below
    // the top of the pointer's range, which a signed or narrower conversion would change. The
    // third path ends in a backslash: before a closing quote the system's parser would take it as
    // escaping that quote, unless it is doubled.
    const Case cases[] = {
        {L"C:\\tools\\tangler-check.exe", L"C:\\libs\\TANGLER.DLL", 4, 8, 0},
        {L"C:\\Program Files\\t c\\tangler-check.exe", L"C:\\my libs\\a b\\TANGLER.DLL", ~ULONG_PTR{0} - 3,
         ~ULONG_PTR{0} - 7, kCheckCount - 1},
        {L"C:\\x\\tangler-check.exe", L"\\\\server\\share\\folder\\", 12, 16, 3},
    };
    for (const Case &c : cases) {
        const std::wstring line = CheckCommandLine(
            c.program, {c.index, reinterpret_cast<HANDLE>(c.scratch), reinterpret_cast<HANDLE>(c.watch), c.dll});
        SCOPED_TRACE(Utf8(line));
        int argc = 0;
        wchar_t **argv = CommandLineToArgvW(line.c_str(), &argc);
        ASSERT_NE(argv, nullptr);
        const auto read = ReadCheckInvocation(argc, argv);
        const std::wstring program = argc > 0 ? argv[0] : L"";
        // The array and its strings are one block, which this call frees. The arguments must be
        // read, and the program's name copied, before it.
        LocalFree(argv);
        EXPECT_EQ(program, c.program);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->index, c.index);
        EXPECT_EQ(reinterpret_cast<ULONG_PTR>(read->scratchFile), c.scratch);
        EXPECT_EQ(reinterpret_cast<ULONG_PTR>(read->callWatch), c.watch);
        EXPECT_EQ(read->dll, c.dll);
    }
    // The tool's own command lines are none.
    wchar_t tool[] = L"tangler-check", flag[] = L"--run-check", one[] = L"1", dll[] = L"TANGLER.DLL";
    // The first has the flag in its place but five arguments; the second has six, with a DLL's
    // name where the flag belongs. Both must be turned down.
    wchar_t *shorter[] = {tool, flag, one, one, one};
    wchar_t *other[] = {tool, dll, one, one, one, one};
    EXPECT_FALSE(ReadCheckInvocation(5, shorter).has_value());
    EXPECT_FALSE(ReadCheckInvocation(6, other).has_value());
}

// ---- the deadlines ----------------------------------------------------

TEST(Deadlines, EachPhaseHasItsBoundFromItsStart) {
    struct Case {
        const char *name;
        // The watch's count: 0 before the check begins, then one more on entering a stretch and
        // one more on leaving it. An odd count is thus inside a stretch, an even one between two.
        LONG sequence;
        Stretch stretch;
        Overrun overrun;
        DWORD from, seconds;
    };
    // Started at 100, last seen to move at 5000, a hang bound of 10 s.
    const Case cases[] = {
        {"not begun", 0, Stretch::kNone, Overrun::kStart, 100, 40},
        {"between stretches", 2, Stretch::kCall, Overrun::kBetween, 5000, 40},
        {"in a call", 3, Stretch::kCall, Overrun::kStretch, 5000, 10},
        {"in the load", 1, Stretch::kLoad, Overrun::kStretch, 5000, 10},
        {"in the unload", 5, Stretch::kUnload, Overrun::kStretch, 5000, 10},
        {"ending", 7, Stretch::kEnd, Overrun::kEnd, 5000, 40},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The start time matters for a process that has not begun; the later phases count from the
        // last movement. With a hang bound of 10 s, a call, the load and the unload get 10 s, and
        // the start, the end and the time between stretches 40.
        const Deadline deadline = DeadlineOf(c.sequence, c.stretch, 100, 5000, 10);
        EXPECT_EQ(deadline.overrun, c.overrun);
        EXPECT_EQ(deadline.from, c.from);
        EXPECT_EQ(deadline.seconds, c.seconds);
    }
    // The tick count wraps: the time left is counted by the difference.
    const Deadline wrapping{Overrun::kStretch, 0xFFFFFF00u, 1};
    // From 0xFFFFFF00 to 0x100 the unsigned difference is 0x200, or 512 ms, so 488 of the 1000 ms
    // are left. Comparing the two times directly would put the present before the start.
    EXPECT_EQ(wrapping.Left(0x100u), 1000u - 0x200u);
    EXPECT_EQ(wrapping.Left(0xFFFFFF00u + 1000u), 0u);
    // With 5000 ms gone of 1000, the time left must stop at 0; a plain unsigned subtraction would
    // give a wait of weeks.
    EXPECT_EQ(wrapping.Left(0xFFFFFF00u + 5000u), 0u);
    // The interval is no fixed share of its argument: a tenth of 10000, but half of 100.
    EXPECT_EQ(LookInterval(10000), 1000u);
    EXPECT_EQ(LookInterval(100), 50u);
}

TEST(Deadlines, AWatchThatMovesWronglyWasWrittenOver) {
    struct Case {
        const char *name;
        LONG before, sequence;
        Stretch stretch;
        bool writtenOver;
    };
    // The count may have moved far between two looks, so 2 to 4001 is accepted. Each of the last
    // four rows breaks one rule alone: the count went back, it leapt by millions, or it is odd
    // while the stretch is none or unknown. The third row has an unknown stretch too, but its
    // count is even, so the stretch is not looked at.
    const Case cases[] = {
        {"into a call", 2, 3, Stretch::kCall, false},
        {"on by many", 2, 4001, Stretch::kUnload, false},
        {"between calls, whatever the stretch says", 3, 4, static_cast<Stretch>(77), false},
        {"backwards", 9, 7, Stretch::kCall, true},
        {"past any count", 2, 4000001, Stretch::kCall, true},
        {"into no stretch", 2, 3, Stretch::kNone, true},
        {"into a stretch that does not exist", 2, 3, static_cast<Stretch>(77), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WrittenOver(c.before, c.sequence, c.stretch), c.writtenOver);
    }
}

// ---- the JUnit report -------------------------------------------------

TEST(JunitReport, CountsEachKindAndEscapesEveryText) {
    Report report;
    report.suite = "TANGLER.DLL";
    report.seconds = 1.5;
    // One case of each kind, in the order kind, name, text, seconds. The texts hold what XML
    // cannot take as it stands: markup characters, a tab and a line break, a control character and
    // a byte that is not UTF-8.
    report.cases = {
        {ReportCase::kPassed, "exports", "", 0.25},
        {ReportCase::kFailed, "results", "a <b> & \"c\"\ttab\nline", 0},
        {ReportCase::kError, "memory kept", std::string("bad \x01 and \xff bytes"), 0},
    };
    const std::string xml = JunitXml(report);
    // `tests` counts all the cases, the failed and the erroneous one among them, and times are
    // written with three decimals.
    EXPECT_NE(xml.find("<testsuite name=\"TANGLER.DLL\" tests=\"3\" failures=\"1\" errors=\"1\" skipped=\"0\" "
                       "time=\"1.500\">"),
              std::string::npos)
        << xml;
    // The dot in the suite's name becomes an underscore, as readers of these reports take dots in
    // a class name as separators between packages.
    EXPECT_NE(xml.find("<testcase classname=\"tangler-check.TANGLER_DLL\" name=\"exports\" time=\"0.250\"/>"),
              std::string::npos)
        << xml;
    // Tab and line break must be written as character references: an XML parser turns the raw
    // characters into spaces inside an attribute.
    EXPECT_NE(xml.find("<failure message=\"a &lt;b&gt; &amp; &quot;c&quot;&#9;tab&#10;line\" type=\"FAIL\">"),
              std::string::npos)
        << xml;
    // XML 1.0 does not allow the character 1 even as a reference, and 0xFF occurs nowhere in
    // UTF-8; both are replaced by U+FFFD, whose UTF-8 bytes are EF BF BD. In the literal, the
    // space after each \xBD also ends the escape, which a hexadecimal digit would extend.
    EXPECT_NE(xml.find("<error message=\"bad \xEF\xBF\xBD and \xEF\xBF\xBD bytes\" type=\"tangler-check\">"),
              std::string::npos)
        << xml;
}

}  // namespace
