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
#include "junit_report.h"
#include "library.h"
#include "ole_watch.h"
#include "pe_image.h"

namespace {

// What an author's CI can act on: its library's fault (1, 2) apart from its
// own mistake or the machine's (3).
enum ExitCode { kAllPassed = 0, kSomeFailed = 1, kCannotLoad = 2, kCannotRun = 3 };

// The JUnit report, filled as the text lines are printed, and written at
// the end whatever the outcome when --junit names a file.
Report g_report;

// A single load, call or unload of the library that has not returned this
// long after it began is a hang: the reference library takes under 3 ms for
// 1 MiB, and Windows shows a window that has not answered for 5 seconds as
// "Not Responding".
constexpr DWORD kDefaultHangSeconds = 10;
constexpr DWORD kLargestHangSeconds = 24 * 60 * 60;
// Checks that run at once, each in its process: a library that hangs in
// every call costs the bound once for each of these, not once a check.
constexpr int kParallelChecks = 4;

const char kUsage[] =
    "usage: tangler-check [--only CHECK]... [--hang-seconds N] [--junit FILE] PATH\\TO\\TANGLER.DLL   "
    "(tangler-check --help tells more)";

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
    PrintLine("It also tells how the program's label will show the scrambled sample text, and");
    PrintLine("whether the library's memory grows with every call.");
    PrintLine("");
    PrintLine("Prints PASS or FAIL with a reason for each check, then \"N passed, M failed\".");
    PrintLine("--only CHECK runs only the named check, and the exports check before it, which every");
    PrintLine("other check needs; give --only once for each check to run. The checks, as their PASS");
    PrintLine("and FAIL lines name them (quote a name that holds a space):");
    for (const Check &check : Checks()) PrintLine(std::string("  ") + check.name);
    PrintLine("--hang-seconds N: a load, call or unload of the library that has not returned N");
    PrintLine(Format("seconds after it began is a hang (default %lu): its check fails, or for a load, the",
                     static_cast<unsigned long>(kDefaultHangSeconds)));
    PrintLine("DLL cannot be loaded. Give more on a slow machine; a slow but correct library passes.");
    PrintLine("--junit FILE also writes a JUnit XML report to FILE, for a CI system to show as test");
    PrintLine("results: one test case per check, a failure for each FAIL, and an error when");
    PrintLine("tangler-check itself could not run. It is written whatever the outcome.");
    PrintLine("");
    PrintLine("Exit codes:");
    PrintLine("  0  every check passed");
    PrintLine("  1  a check failed: the library breaks what the program relies on");
    PrintLine("  2  the DLL cannot be loaded (the line says why: no such file, not a DLL, damaged,");
    PrintLine("     for another machine, a missing dependency, DllMain refusing, hanging or ending");
    PrintLine("     the process)");
    PrintLine("  3  the command line is wrong, or tangler-check itself could not run a check or");
    PrintLine("     write its report (it says why): nothing is known about the library");
    PrintLine("Each check runs in a process of its own, so a crash, abort() or ExitProcess inside a");
    PrintLine("call fails that check only.");
}

// The name of the load step in the report, where a DLL that cannot be
// loaded fails.
constexpr char kLoadStep[] = "load";

void AddToReport(ReportCase::Kind kind, std::string name, std::string message, DWORD milliseconds) {
    g_report.cases.push_back({kind, std::move(name), std::move(message), milliseconds / 1000.0});
}

int UsageError(const std::string &problem) {
    PrintError("tangler-check: " + problem);
    PrintError(kUsage);
    AddToReport(ReportCase::kError, "command line", problem, 0);
    return kCannotRun;
}

int CannotLoad(const std::wstring &path, const std::string &why, DWORD milliseconds = 0) {
    PrintError("tangler-check: cannot load " + Utf8(path) + ": " + why);
    AddToReport(ReportCase::kFailed, kLoadStep, why, milliseconds);
    return kCannotLoad;
}

// The tool could not run a check: nothing is known about the library.
int ToolFailed(const Check &check, const std::string &why, DWORD milliseconds) {
    PrintError("tangler-check: the check \"" + std::string(check.name) + "\" could not run, through no fault of the " +
               "library: tangler-check " + why);
    AddToReport(ReportCase::kError, check.name, "tangler-check " + why, milliseconds);
    return kCannotRun;
}

// The check's process when it cannot report: it says so on standard error,
// leaves the reason where the tool finds it, and ends; the tool reports
// its own failure.
int CannotReport(const std::string &why) {
    ChildCannotGoOn(why);
    PrintError("tangler-check: the check's process " + why);
    return kCannotRun;
}
int CannotReport() { return CannotReport("cannot write to its scratch file: " + WindowsErrorText(GetLastError())); }

// The child's side: one check, its verdict written to `verdictFile`. Its
// exit code tells the parent nothing.
int RunOneCheck(std::size_t index, HANDLE verdictFile, HANDLE watchSection, const std::wstring &path) {
    const Check &check = Checks()[index];
    const std::string problem = StartChild(verdictFile, watchSection);
    if (!problem.empty()) return CannotReport(problem);
    // As the program's start-up: a single-threaded COM apartment, and the
    // allocator watched before the library's own start-up code runs.
    CoInitialize(nullptr);
    StartOleWatch();
    RestoreFpuMode();

    Library library;
    if (const DWORD error = LoadTangler(path, library)) return WriteCannotLoad(error) ? kAllPassed : CannotReport();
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
    if (exitCode == 3) return "exit code 3, abort()'s (an uncaught C++ exception ends in abort() too)";
    return Format("exit code %lu", static_cast<unsigned long>(exitCode));
}

// "1 second", "10 seconds".
std::string Seconds(unsigned long n) { return Format("%lu second%s", n, n == 1 ? "" : "s"); }

// What the tool knows of the DLL before its checks run.
struct Target {
    std::wstring shown;   // the full path, as the lines show it
    std::wstring opened;  // the same, in the \\?\ form when it is too long for the plain one
    PeFile pe;
    DWORD hangSeconds = kDefaultHangSeconds;
};

bool PathIsLong(const Target &target) { return target.shown.size() >= MAX_PATH; }

// Whether Windows finds the DLL `name` for a library in `folder`: already
// loaded, beside it (the altered search path looks there first), or on the
// search path; a file found is mapped as data, never run.
bool FindsDll(const std::string &name, const std::wstring &folder) {
    const std::wstring wide = Wide(name);
    if (GetModuleHandleW(wide.c_str()) != nullptr) return true;
    if (GetFileAttributesW((folder + wide).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    wchar_t found[MAX_PATH];
    if (SearchPathW(nullptr, wide.c_str(), nullptr, MAX_PATH, found, nullptr) != 0) return true;
    HMODULE data = LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (data == nullptr) return false;
    FreeLibrary(data);
    return true;
}

std::string MissingDependency(const Target &target) {
    const std::wstring folder = target.opened.substr(0, target.opened.find_last_of(L'\\') + 1);
    std::vector<std::string> missing;
    for (const std::string &name : target.pe.imports)
        if (!FindsDll(name, folder)) missing.push_back(name);
    if (!missing.empty())
        return "it imports from " + Listed(missing) + (missing.size() == 1 ? ", which" : ", which each") +
               " cannot be found beside it or on the system's search path: ship " +
               (missing.size() == 1 ? "that DLL" : "those DLLs") +
               " beside TANGLER.DLL, or link its runtime statically";
    if (PathIsLong(target)) return {};
    return "a DLL that one of the DLLs it imports needs (" + Listed(target.pe.imports) +
           ") cannot be found: look at their own imports";
}

// The words for LoadLibrary's error on a file whose headers hold together.
std::string LoadFailure(DWORD error, const Target &target) {
    if (error == ERROR_DLL_INIT_FAILED)
        return "its DllMain returned FALSE (or a constructor of its globals failed): the library's own start-up "
               "code refused to load, so the program would not start; look at what DllMain does for "
               "DLL_PROCESS_ATTACH (" +
               WindowsErrorText(error) + ")";
    if (error == ERROR_PROC_NOT_FOUND)
        return "a function that it imports is missing from the DLL that Windows found for it (it imports from " +
               Listed(target.pe.imports) + "): a DLL of another version than it was built against (" +
               WindowsErrorText(error) + ")";
    if (error == ERROR_MOD_NOT_FOUND) {
        const std::string missing = MissingDependency(target);
        if (!missing.empty()) return missing + " (" + WindowsErrorText(error) + ")";
    }
    if (PathIsLong(target))
        return Format(
            "its path is %lu characters long, and this system loads no DLL from a path of MAX_PATH (%d) "
            "characters or more: move it to a shorter path (%s)",
            static_cast<unsigned long>(target.shown.size()), MAX_PATH, WindowsErrorText(error).c_str());
    return "Windows' loader refused it: " + WindowsErrorText(error) +
           "; its headers look whole to tangler-check, so a section, relocation or import entry is damaged";
}

// What one check's process came to: a verdict, or the reason to stop.
struct Judged {
    enum class Kind { kVerdict, kCannotLoad, kToolFailed } kind = Kind::kVerdict;
    CheckOutcome outcome;  // Kind::kVerdict
    std::string why;       // otherwise
};

Judged Verdict(bool passed, std::string text) { return {Judged::Kind::kVerdict, {passed, std::move(text)}, {}}; }
Judged Stop(Judged::Kind kind, std::string why) { return {kind, {}, std::move(why)}; }

// The library's load that hung, ended the process, or crashed: the DLL
// cannot be loaded, for a reason of its own.
Judged JudgeLoad(const ChildOutcome &child, const Target &target) {
    if (child.hung)
        return Stop(Judged::Kind::kCannotLoad,
                    "it did not finish loading within " + Seconds(target.hangSeconds) +
                        " of LoadLibrary: its DllMain (or a constructor of its globals) never returned, so the "
                        "program would hang at start-up, before its window shows");
    if (child.kind == VerdictKind::kFail)
        return Stop(Judged::Kind::kCannotLoad,
                    "its start-up code (DllMain, or a constructor of its globals) " + child.verdict);
    return Stop(Judged::Kind::kCannotLoad,
                "it ended the process while loading, with " + HowItEnded(child.exitCode) +
                    ": its DllMain (or a constructor of its globals) calls ExitProcess, exit or abort, which "
                    "would end the program before its window shows");
}

// A process that ended while no call of the library ran: what is known,
// and a thread of the library's only when one was running.
std::string EndedBetweenCalls(const ChildOutcome &child, const Target &target) {
    std::string text = "the check's process ended, with " + HowItEnded(child.exitCode) +
                       ", while no call of the library was running";
    if (!child.activity.empty()) text += " (the check was " + child.activity + ")";
    if (child.memoryKiB != 0)
        text +=
            Format("; when tangler-check last looked, the process had %llu KiB of memory committed", child.memoryKiB);
    if (child.libraryThreads.empty()) return text + "; no thread that the library started was running";
    const std::wstring file = target.shown.substr(target.shown.find_last_of(L'\\') + 1);
    std::vector<std::string> starts;
    for (unsigned long long offset : child.libraryThreads) starts.push_back(Utf8(file) + Format("+0x%llx", offset));
    return text +
           (starts.size() == 1 ? "; a thread that the library started, at "
                               : "; threads that the library started, at ") +
           Listed(starts) + (starts.size() == 1 ? ", was" : ", were") +
           " still running: ExitProcess, exit, abort or a crash on a thread of the library's own would end the "
           "program the same way";
}

Judged Judge(const ChildOutcome &child, const Target &target) {
    if (!child.toolFailure.empty()) return Stop(Judged::Kind::kToolFailed, child.toolFailure);
    // Before it has begun, the process has not loaded the library yet.
    if (!child.begun && !child.hung)
        return Stop(Judged::Kind::kToolFailed, "started the process for the check, but it ended with " +
                                                   HowItEnded(child.exitCode) + " before it began the check");
    if (child.kind == VerdictKind::kCannotLoad && !child.verdict.empty())
        return Stop(Judged::Kind::kCannotLoad,
                    "its start-up code (DllMain, or a constructor of its globals) crashed with " + child.verdict +
                        ", and the loader failed the load: " + WindowsErrorText(child.loadError));
    if (child.kind == VerdictKind::kCannotLoad)
        return Stop(Judged::Kind::kCannotLoad, LoadFailure(child.loadError, target));
    if (child.runningAtEnd == LibraryCode::kLoad) return JudgeLoad(child, target);
    const std::string within = "within " + Seconds(target.hangSeconds);
    if (child.hung && child.runningAtEnd == LibraryCode::kUnload)
        return Verdict(false, "the library's DllMain did not return " + within +
                                  " of FreeLibrary: the program would hang as it closes");
    if (child.hung)
        return Verdict(false, child.running + " did not return " + within +
                                  ": a hang (the reference library takes under 3 ms for a 1 MiB text), and the "
                                  "program's window would stop responding (--hang-seconds gives a slow machine more)");
    if (child.kind == VerdictKind::kPass || child.kind == VerdictKind::kFail)
        return Verdict(child.kind == VerdictKind::kPass, child.verdict);
    const std::string ended = "the library ended the check's process, with " + HowItEnded(child.exitCode);
    if (child.runningAtEnd == LibraryCode::kCall)
        return Verdict(false, ended + ", in " + child.running +
                                  ": ExitProcess, exit or abort inside the library would end the program the same way");
    if (child.runningAtEnd == LibraryCode::kUnload)
        return Verdict(false, ended +
                                  ", as it was unloaded (its DllMain for DLL_PROCESS_DETACH): the program "
                                  "would end the same way as it closes");
    return Verdict(false, EndedBetweenCalls(child, target));
}

// The full path of `argument`; false, with the error, when there is none.
bool FullPath(const std::wstring &argument, std::wstring &full, DWORD &error) {
    DWORD n = GetFullPathNameW(argument.c_str(), 0, nullptr, nullptr);
    full.assign(n, L'\0');
    if (n != 0) n = GetFullPathNameW(argument.c_str(), n, &full[0], nullptr);
    if (n == 0 || n >= full.size()) {
        error = n == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    full.resize(n);
    return true;
}

// The form of a full path that opens or creates its file: a path of
// MAX_PATH characters or more opens only in the \\?\ form, where Windows
// allows it at all.
std::wstring LongForm(const std::wstring &full) {
    if (full.size() < MAX_PATH || full.compare(0, 4, L"\\\\?\\") == 0) return full;
    return full.compare(0, 2, L"\\\\") == 0 ? L"\\\\?\\UNC\\" + full.substr(2) : L"\\\\?\\" + full;
}

bool FindTarget(const std::wstring &argument, Target &target, DWORD &error) {
    if (!FullPath(argument, target.shown, error)) return false;
    target.opened = LongForm(target.shown);
    return true;
}

// `selected[i]`: whether Checks()[i] runs.
int CheckLibrary(const std::wstring &argument, const std::vector<bool> &selected, DWORD hangSeconds) {
    Target target;
    target.hangSeconds = hangSeconds;
    DWORD error = 0;
    if (!FindTarget(argument, target, error)) return CannotLoad(argument, WindowsErrorText(error));
    const std::wstring &path = target.shown;
    g_report.suite = Utf8(path.substr(path.find_last_of(L'\\') + 1));
    target.pe = ReadPeFile(target.opened);
    if (target.pe.openError != 0) return CannotLoad(path, WindowsErrorText(target.pe.openError));
    if (!target.pe.problem.empty()) return CannotLoad(path, target.pe.problem);

    // Each child switches OLE's string cache off for itself too; the
    // variable does it before OLE starts.
    SetEnvironmentVariableW(L"OANOCACHE", L"1");
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);

    PrintLine("Checking " + Utf8(path));
    int passed = 0, failed = 0, exitCode = -1;
    const auto report = [&](int index, const ChildOutcome &child) {
        const Check &check = Checks()[static_cast<std::size_t>(index)];
        const Judged judged = Judge(child, target);
        if (judged.kind == Judged::Kind::kToolFailed) exitCode = ToolFailed(check, judged.why, child.milliseconds);
        if (judged.kind == Judged::Kind::kCannotLoad) exitCode = CannotLoad(path, judged.why, child.milliseconds);
        if (judged.kind != Judged::Kind::kVerdict) return false;
        (judged.outcome.passed ? passed : failed) += 1;
        PrintLine(VerdictLine(check, judged.outcome));
        AddToReport(judged.outcome.passed ? ReportCase::kPassed : ReportCase::kFailed, check.name, judged.outcome.text,
                    child.milliseconds);
        return true;
    };
    // The exports check first and alone: without both exports nothing else
    // can be called, and a library that cannot be loaded shows there.
    RunChecksInChildren({0}, target.opened, hangSeconds * 1000, 1, report);
    if (exitCode >= 0) return exitCode;
    std::vector<int> rest;
    for (std::size_t index = 1; index < Checks().size(); ++index)
        if (selected[index] && failed == 0) rest.push_back(static_cast<int>(index));
    RunChecksInChildren(rest, target.opened, hangSeconds * 1000, kParallelChecks, report);
    if (exitCode >= 0) return exitCode;
    PrintLine(Format("%d passed, %d failed", passed, failed));
    return failed == 0 ? kAllPassed : kSomeFailed;
}

// Writes `text` to the file `path`, replacing it; 0 or the Windows error.
DWORD WriteReport(const std::wstring &path, const std::string &text) {
    std::wstring full;
    DWORD error = 0;
    if (!FullPath(path, full, error)) return error;
    HANDLE file =
        CreateFileW(LongForm(full).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError();
    DWORD written = 0;
    const bool wrote = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                       written == text.size();
    error = wrote ? 0 : GetLastError();
    if (!CloseHandle(file) && wrote) return GetLastError();
    return error;
}

// The command line past --run-check and --help: the checks it asks for, or
// a usage error.
int CheckAsAsked(int argc, wchar_t **argv) {
    // Every check when none is named; the exports check always, as the
    // others cannot call a library without both exports.
    std::vector<bool> selected(Checks().size(), true);
    std::vector<std::wstring> libraries;
    bool named = false;
    DWORD hangSeconds = kDefaultHangSeconds;
    for (int i = 1; i < argc; ++i) {
        if (std::wcscmp(argv[i], L"--hang-seconds") == 0) {
            wchar_t *end = nullptr;
            const unsigned long n = i + 1 < argc ? std::wcstoul(argv[i + 1], &end, 10) : 0;
            if (i + 1 == argc || end == argv[i + 1] || *end != L'\0' || n == 0 || n > kLargestHangSeconds)
                return UsageError(Format("--hang-seconds needs a whole number of seconds from 1 to %lu",
                                         static_cast<unsigned long>(kLargestHangSeconds)));
            hangSeconds = n;
            ++i;
            continue;
        }
        if (std::wcscmp(argv[i], L"--junit") == 0) {
            ++i;  // taken already
            continue;
        }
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
    return CheckLibrary(libraries[0], selected, hangSeconds);
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
    if (argc == 6 && std::wcscmp(argv[1], L"--run-check") == 0) {
        const std::size_t index = std::wcstoul(argv[2], nullptr, 10);
        const auto handle = [](const wchar_t *number) {
            return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(std::wcstoull(number, nullptr, 10)));
        };
        if (index >= Checks().size()) return kCannotRun;
        return RunOneCheck(index, handle(argv[3]), handle(argv[4]), argv[5]);
    }
    if (argc == 2 && (std::wcscmp(argv[1], L"--help") == 0 || std::wcscmp(argv[1], L"-h") == 0 ||
                      std::wcscmp(argv[1], L"/?") == 0)) {
        PrintHelp();
        return kAllPassed;
    }
    const DWORD start = GetTickCount();
    g_report.suite = "tangler-check";
    // The report's file first: a wrong command line is reported there too.
    std::wstring junit;
    for (int i = 1; i < argc; ++i) {
        if (std::wcscmp(argv[i], L"--junit") != 0) continue;
        if (i + 1 == argc) return UsageError("--junit needs the path of the file to write the report to");
        if (!junit.empty()) return UsageError("give --junit once");
        junit = argv[++i];
    }
    const int exitCode = CheckAsAsked(argc, argv);
    if (junit.empty()) return exitCode;
    g_report.seconds = (GetTickCount() - start) / 1000.0;
    const DWORD error = WriteReport(junit, JunitXml(g_report));
    if (error == 0) return exitCode;
    PrintError("tangler-check: cannot write the JUnit report to " + Utf8(junit) + ": " + WindowsErrorText(error));
    return kCannotRun;
}
