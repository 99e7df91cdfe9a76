// tangler-check: tells the author of a TANGLER.DLL whether it will work with
// TangleDemo, by calling it exactly the way the program does.
#include <windows.h>
#include <objbase.h>

#include <cwchar>
#include <string>
#include <vector>

#include "checks.h"
#include "console.h"
#include "isolation.h"
#include "library.h"
#include "ole_watch.h"
#include "pe_image.h"

namespace {

enum ExitCode { kAllPassed = 0, kSomeFailed = 1, kCannotCheck = 2 };

// A check that runs this long has a call that never returns.
constexpr DWORD kCheckTimeoutMilliseconds = 5 * 60 * 1000;

const char kUsage[] =
    "usage: tangler-check [--only CHECK]... PATH\\TO\\TANGLER.DLL   (tangler-check --help tells more)";

// "exports", "calling convention", ...: every check's name, quoted.
std::string CheckNames() {
    std::string names;
    for (const Check &check : Checks()) names += std::string(names.empty() ? "" : ", ") + "\"" + check.name + "\"";
    return names;
}

void PrintHelp() {
    PrintLine(kUsage);
    PrintLine("");
    PrintLine("Loads the given TANGLER.DLL and calls it the way TangleDemo does:");
    PrintLine("  TanglerText __stdcall SCRAMBLE(TanglerText *t, int32_t *sd);   (UNSCRAMBLE alike)");
    PrintLine("t is the address of the caller's text handle: the address of the first byte of an");
    PrintLine("OLE string (SysAllocStringByteLen), with its unsigned 32-bit byte count in the four");
    PrintLine("bytes before it and a zero byte after it; the null handle is the empty text.");
    PrintLine("sd is the address of the caller's 32-bit key (0 to 86400, the seconds of the day).");
    PrintLine("The program relies on four points:");
    PrintLine("  1. the result is null or a new OLE string allocation, not the handle left in t;");
    PrintLine("  2. the program frees what t holds right after the call with SysFreeString, so that");
    PrintLine("     must be freeable, and the library keeps no pointer into the text;");
    PrintLine("  3. UNSCRAMBLE of SCRAMBLE's result, with the same key variable (rewritten or not),");
    PrintLine("     gives back every byte;");
    PrintLine("  4. nothing else: the library may change the x87 control word, and the program");
    PrintLine("     puts its own (0x133F) back after each call.");
    PrintLine("It also tells how the program's label will show the scrambled sample text.");
    PrintLine("");
    PrintLine("Prints PASS or FAIL with a reason for each check, then \"N passed, M failed\".");
    PrintLine("--only CHECK runs only the named check, and the exports check before it, which every");
    PrintLine("other check needs; give --only once for each check to run. The checks, as their PASS");
    PrintLine("and FAIL lines name them (quote a name that holds a space):");
    for (const Check &check : Checks()) PrintLine(std::string("  ") + check.name);
    PrintLine("Exit code: 0 when every check passed, 1 when any failed, 2 when the DLL cannot be");
    PrintLine("loaded, the command line is wrong, or the tool itself cannot run a check (it says");
    PrintLine("why). Each check runs in a process of its own, so a crash inside the library, or a");
    PrintLine("library that ends the process (exit, ExitProcess), fails that check only.");
}

int UsageError(const std::string &problem) {
    PrintError("tangler-check: " + problem);
    PrintError(kUsage);
    return kCannotCheck;
}

int CannotLoad(const std::wstring &path, const std::string &why) {
    PrintError("tangler-check: cannot load " + Utf8(path) + ": " + why);
    return kCannotCheck;
}

// The tool could not run a check: nothing is known about the library.
int ToolFailed(const Check &check, const std::string &why) {
    PrintError("tangler-check: the check \"" + std::string(check.name) + "\" could not run, through no fault of the " +
               "library: tangler-check " + why);
    return kCannotCheck;
}

// The check's process when it cannot write to its scratch file: it says so
// on standard error and ends; the parent finds no verdict.
int CannotReport() {
    PrintError("tangler-check: the check's process cannot write to its scratch file: " +
               WindowsErrorText(GetLastError()));
    return kCannotCheck;
}

// The child's side: one check, its verdict written to `verdictFile`. Its
// exit code tells the parent nothing.
int RunOneCheck(std::size_t index, HANDLE verdictFile, const std::wstring &path) {
    const Check &check = Checks()[index];
    if (!StartChild(verdictFile)) return CannotReport();
    // As the program's start-up: a single-threaded COM apartment, and the
    // allocator watched before the library's own start-up code runs.
    CoInitialize(nullptr);
    StartOleWatch();
    RestoreFpuMode();

    Library library;
    if (const DWORD error = LoadTangler(path, library))
        return WriteVerdict(VerdictKind::kCannotLoad, WindowsErrorText(error)) ? kAllPassed : CannotReport();
    const CheckOutcome outcome = index != 0 && (library.scramble == nullptr || library.unscramble == nullptr)
                                     ? CheckOutcome{false, "SCRAMBLE or UNSCRAMBLE is not exported"}
                                     : check.run(library);
    // Whatever the library does as it goes comes before the verdict.
    UnloadTangler(library);
    return WriteVerdict(outcome.passed ? VerdictKind::kPass : VerdictKind::kFail, outcome.text) ? kAllPassed
                                                                                                : CannotReport();
}

// "exit code 2", or the exception's name for an exit code that is one.
std::string HowItEnded(DWORD exitCode) {
    // Exception codes have the top bits set; anything else is a plain exit
    // code (3 is abort()'s, which a C++ exception that nothing catches
    // ends in too).
    if (exitCode >= 0xC0000000u || exitCode == 0x80000003u) return ExceptionName(exitCode);
    return Format("exit code %lu", static_cast<unsigned long>(exitCode));
}

// The line to report for a check from what its child process wrote.
CheckOutcome Judge(const ChildOutcome &child) {
    if (child.kind == VerdictKind::kPass || child.kind == VerdictKind::kFail)
        return {child.kind == VerdictKind::kPass, child.verdict};
    if (child.timedOut)
        return {false, Format("did not finish within %lu seconds: a call into the library never returned, or is "
                              "very slow",
                              static_cast<unsigned long>(kCheckTimeoutMilliseconds / 1000))};
    return {false, "the library ended the check's process, with " + HowItEnded(child.exitCode) +
                       ", before the check was done; ExitProcess, exit or abort inside the library would end "
                       "the program the same way"};
}

// `selected[i]`: whether Checks()[i] runs.
int CheckLibrary(const std::wstring &argument, const std::vector<bool> &selected) {
    wchar_t full[MAX_PATH * 2];
    const DWORD n = GetFullPathNameW(argument.c_str(), MAX_PATH * 2, full, nullptr);
    if (n == 0 || n >= MAX_PATH * 2) return CannotLoad(argument, WindowsErrorText(GetLastError()));
    const std::wstring path(full);

    const PeFileHeader header = ReadPeFileHeader(path);
    if (header.openError != 0) return CannotLoad(path, WindowsErrorText(header.openError));
    if (!header.isPe)
        return CannotLoad(path, WindowsErrorText(ERROR_BAD_EXE_FORMAT) + "; it is not a Windows DLL at all");
    if (header.machine != OwnMachine())
        return CannotLoad(path, WindowsErrorText(ERROR_BAD_EXE_FORMAT) + "; it is a " + MachineName(header.machine) +
                                    " DLL, and this tangler-check checks " + MachineName(OwnMachine()) +
                                    " DLLs: use the tangler-check built for " + MachineName(header.machine));

    // Each child switches OLE's string cache off for itself too; the
    // variable does it before OLE starts.
    SetEnvironmentVariableW(L"OANOCACHE", L"1");
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);

    PrintLine("Checking " + Utf8(path));
    int passed = 0, failed = 0;
    for (std::size_t index = 0; index < Checks().size(); ++index) {
        if (!selected[index]) continue;
        const Check &check = Checks()[index];
        const ChildOutcome child = RunCheckInChild(static_cast<int>(index), path, kCheckTimeoutMilliseconds);
        if (!child.toolFailure.empty()) return ToolFailed(check, child.toolFailure);
        // Before it has begun, the process has not loaded the library yet.
        if (!child.begun && !child.timedOut)
            return ToolFailed(check, "started the process for the check, but it ended with " +
                                         HowItEnded(child.exitCode) + " before it began the check");
        if (child.kind == VerdictKind::kCannotLoad) return CannotLoad(path, child.verdict);
        const CheckOutcome outcome = Judge(child);
        (outcome.passed ? passed : failed) += 1;
        PrintLine(VerdictLine(check, outcome));
        // Without both exports nothing else can be called.
        if (index == 0 && failed != 0) break;
    }
    PrintLine(Format("%d passed, %d failed", passed, failed));
    return failed == 0 ? kAllPassed : kSomeFailed;
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
    if (argc == 5 && std::wcscmp(argv[1], L"--run-check") == 0) {
        const std::size_t index = std::wcstoul(argv[2], nullptr, 10);
        const auto verdict = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(std::wcstoull(argv[3], nullptr, 10)));
        if (index >= Checks().size()) return kCannotCheck;
        return RunOneCheck(index, verdict, argv[4]);
    }
    if (argc == 2 && (std::wcscmp(argv[1], L"--help") == 0 || std::wcscmp(argv[1], L"-h") == 0 ||
                      std::wcscmp(argv[1], L"/?") == 0)) {
        PrintHelp();
        return kAllPassed;
    }
    // Every check when none is named; the exports check always, as the
    // others cannot call a library without both exports.
    std::vector<bool> selected(Checks().size(), true);
    std::vector<std::wstring> libraries;
    bool named = false;
    for (int i = 1; i < argc; ++i) {
        if (std::wcscmp(argv[i], L"--only") == 0) {
            if (i + 1 == argc) return UsageError("--only needs the name of a check: " + CheckNames());
            const std::string name = Utf8(argv[++i]);
            std::size_t index = 0;
            while (index < Checks().size() && name != Checks()[index].name) ++index;
            if (index == Checks().size())
                return UsageError("there is no check \"" + name + "\"; the checks are " + CheckNames());
            if (!named) selected.assign(Checks().size(), false);
            named = true;
            selected[0] = selected[index] = true;
        } else if (argv[i][0] == L'-') {
            return UsageError("unknown option " + Utf8(argv[i]));
        } else {
            libraries.emplace_back(argv[i]);
        }
    }
    if (libraries.size() != 1) return UsageError(libraries.empty() ? "no DLL given" : "give exactly one DLL");
    return CheckLibrary(libraries[0], selected);
}
