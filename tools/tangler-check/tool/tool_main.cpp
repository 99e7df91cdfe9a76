// The tool's own process: the command line, the run of the checks, each
// in a process of its own (supervisor.h), their verdicts (judge.h), the
// text lines and the JUnit report.
#include "tool.h"

#include <cwchar>
#include <string>
#include <vector>

#include "checks.h"
#include "console.h"
#include "exit_codes.h"
#include "judge.h"
#include "junit_report.h"
#include "pe_image.h"
#include "supervisor.h"

namespace {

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

// --help, as printed: %s is the list of the checks, %lu the default hang
// bound and %lu the margin.
const char kHelp[] = R"(Loads the given TANGLER.DLL and calls it the way TangleDemo does:
  TanglerText __stdcall SCRAMBLE(TanglerText *t, int32_t *sd);   (UNSCRAMBLE alike)
t is the address of the caller's text handle: the address of the first byte of an
OLE string (SysAllocStringByteLen), with its unsigned 32-bit byte count in the four
bytes before it and a zero byte after it; the null handle is the empty text.
sd is the address of the caller's 32-bit key (0 to 86400, the seconds of the day).
The program relies on four points:
  1. the result is null or a new OLE string allocation, not the handle left in t;
  2. the program frees what t holds right after the call with SysFreeString, so that
     must be freeable, and the library keeps no pointer into the text;
  3. UNSCRAMBLE of SCRAMBLE's result, with the same key variable (rewritten or not),
     gives back every byte;
  4. nothing else: the library may change the x87 control word, and the program
     puts its own (0x133F) back after each call.
and on what every function of the calling convention does: the registers that the
convention preserves (ebx, esi, edi, ebp; on x64 also r12 to r15 and xmm6 to xmm15)
come back as they were, and the direction flag clear.
It also tells whether the DLL would load on a user's clean Windows (a runtime that
Windows does not ship, a function newer than the program's oldest Windows), how
the program's label will show the scrambled sample text, whether the library's
memory grows with every call or what it keeps is large, and whether the program
still ends when it calls ExitProcess with the library loaded.

Prints PASS or FAIL with a reason for each check, then "N passed, M failed".
--only CHECK runs only the named check, and the exports check before it, which every
other check needs; give --only once for each check to run. The checks, as their PASS
and FAIL lines name them (quote a name that holds a space):
%s
--hang-seconds N: a load, call or unload of the library that has not returned N
seconds after it began is a hang (default %lu): its check fails, or for a load, the
DLL cannot be loaded. Give more on a slow machine; a slow but correct library passes.
Every other phase of a check's process has N + %lu seconds, kept on tangler-check's
own clock: its start, its own work between two calls, and its end after the
verdict; a check's process that overruns one is ended, and the line says which.
--junit FILE also writes a JUnit XML report to FILE, for a CI system to show as test
results: one test case per check, a failure for each FAIL, and an error when
tangler-check itself could not run. It is written whatever the outcome.

Exit codes:
  0  every check passed
  1  a check failed: the library breaks what the program relies on
  2  the DLL cannot be loaded (the line says why: no such file, not a DLL, damaged,
     for another machine, a missing dependency, DllMain refusing, hanging or ending
     the process)
  3  the command line is wrong, or tangler-check itself could not run a check or
     write its report (it says why): nothing is known about the library
Each check runs in a process of its own, so a crash, abort() or ExitProcess inside a
call fails that check only.)";

// "exports", "calling convention", ...: every check's name, quoted.
std::string CheckNames() {
    std::string names;
    for (const Check &check : kChecks) names += std::string(names.empty() ? "" : ", ") + "\"" + check.name + "\"";
    return names;
}

// The help's lines one by one: a console gets each as UTF-16.
void PrintHelp() {
    std::string checks;
    for (const Check &check : kChecks) checks += std::string(checks.empty() ? "" : "\n") + "  " + check.name;
    const std::string help = std::string(kUsage) + "\n\n" +
                             Format(kHelp, checks.c_str(), static_cast<unsigned long>(kDefaultHangSeconds),
                                    static_cast<unsigned long>(kMarginSeconds));
    for (std::size_t start = 0; start <= help.size();) {
        std::size_t end = help.find('\n', start);
        if (end == std::string::npos) end = help.size();
        PrintLine(help.substr(start, end - start));
        start = end + 1;
    }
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
    return ExitWith(ExitCode::kCannotRun);
}

int CannotLoad(const std::wstring &path, const std::string &why, DWORD milliseconds = 0) {
    PrintError("tangler-check: cannot load " + Utf8(path) + ": " + why);
    AddToReport(ReportCase::kFailed, kLoadStep, why, milliseconds);
    return ExitWith(ExitCode::kCannotLoad);
}

// The tool could not run a check: nothing is known about the library.
int ToolFailed(const Check &check, const std::string &why, DWORD milliseconds) {
    PrintError("tangler-check: the check \"" + std::string(check.name) + "\" could not run, through no fault of the " +
               "library: tangler-check " + why);
    AddToReport(ReportCase::kError, check.name, "tangler-check " + why, milliseconds);
    return ExitWith(ExitCode::kCannotRun);
}

// "PASS name: text" or "FAIL name: text".
std::string VerdictLine(const char *name, const CheckOutcome &outcome) {
    return std::string(outcome.passed ? "PASS " : "FAIL ") + name + ": " + outcome.text;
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

// `selected[i]`: whether kChecks[i] runs.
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
        const Check &check = kChecks[static_cast<std::size_t>(index)];
        const Judged judged = Judge(check, child, target);
        if (judged.kind == Judged::Kind::kToolFailed) exitCode = ToolFailed(check, judged.why, child.milliseconds);
        if (judged.kind == Judged::Kind::kCannotLoad) exitCode = CannotLoad(path, judged.why, child.milliseconds);
        if (judged.kind != Judged::Kind::kVerdict) return false;
        (judged.outcome.passed ? passed : failed) += 1;
        PrintLine(VerdictLine(check.name, judged.outcome));
        AddToReport(judged.outcome.passed ? ReportCase::kPassed : ReportCase::kFailed, check.name, judged.outcome.text,
                    child.milliseconds);
        return true;
    };
    // The exports check first and alone: without both exports nothing else
    // can be called, and a library that cannot be loaded shows there.
    RunChecksInChildren({static_cast<int>(kExportsCheck)}, target.opened, hangSeconds, 1, report);
    if (exitCode >= 0) return exitCode;
    std::vector<int> rest;
    for (std::size_t index = 0; index < kCheckCount; ++index)
        if (index != kExportsCheck && selected[index] && failed == 0) rest.push_back(static_cast<int>(index));
    RunChecksInChildren(rest, target.opened, hangSeconds, kParallelChecks, report);
    if (exitCode >= 0) return exitCode;
    PrintLine(Format("%d passed, %d failed", passed, failed));
    return failed == 0 ? ExitWith(ExitCode::kAllPassed) : ExitWith(ExitCode::kSomeFailed);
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

// The command line past --help and --junit: the checks it asks for, or a
// usage error.
int CheckAsAsked(const std::vector<std::wstring> &arguments) {
    // Every check when none is named; the exports check always, as the
    // others cannot call a library without both exports.
    std::vector<bool> selected(kCheckCount, true);
    std::vector<std::wstring> libraries;
    bool named = false;
    DWORD hangSeconds = kDefaultHangSeconds;
    const std::size_t count = arguments.size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::wstring &argument = arguments[i];
        if (argument == L"--hang-seconds") {
            wchar_t *end = nullptr;
            const wchar_t *value = i + 1 < count ? arguments[i + 1].c_str() : nullptr;
            const unsigned long n = value != nullptr ? std::wcstoul(value, &end, 10) : 0;
            if (value == nullptr || end == value || *end != L'\0' || n == 0 || n > kLargestHangSeconds)
                return UsageError(Format("--hang-seconds needs a whole number of seconds from 1 to %lu",
                                         static_cast<unsigned long>(kLargestHangSeconds)));
            hangSeconds = n;
            ++i;
            continue;
        }
        if (argument == L"--only") {
            if (i + 1 == count) return UsageError("--only needs the name of a check: " + CheckNames());
            const std::string name = Utf8(arguments[++i]);
            std::size_t index = 0;
            while (index < kCheckCount && name != kChecks[index].name) ++index;
            if (index == kCheckCount)
                return UsageError("there is no check \"" + name + "\"; the checks are " + CheckNames());
            if (!named) selected.assign(kCheckCount, false);
            named = true;
            selected[kExportsCheck] = selected[index] = true;
        } else if (!argument.empty() && argument[0] == L'-') {
            return UsageError("unknown option " + Utf8(argument));
        } else {
            libraries.push_back(argument);
        }
    }
    if (libraries.size() != 1) return UsageError(libraries.empty() ? "no DLL given" : "give exactly one DLL");
    return CheckLibrary(libraries[0], selected, hangSeconds);
}

}  // namespace

int ToolMain(int argc, wchar_t **argv) {
    if (argc == 2 && (std::wcscmp(argv[1], L"--help") == 0 || std::wcscmp(argv[1], L"-h") == 0 ||
                      std::wcscmp(argv[1], L"/?") == 0)) {
        PrintHelp();
        return ExitWith(ExitCode::kAllPassed);
    }
    const DWORD start = GetTickCount();
    g_report.suite = "tangler-check";
    // The report's file first, taken out of the command line: a wrong
    // command line is reported there too.
    std::wstring junit;
    std::vector<std::wstring> arguments;
    for (int i = 1; i < argc; ++i) {
        if (std::wcscmp(argv[i], L"--junit") != 0) {
            arguments.emplace_back(argv[i]);
            continue;
        }
        if (i + 1 == argc) return UsageError("--junit needs the path of the file to write the report to");
        if (!junit.empty()) return UsageError("give --junit once");
        junit = argv[++i];
    }
    const int exitCode = CheckAsAsked(arguments);
    if (junit.empty()) return exitCode;
    g_report.seconds = (GetTickCount() - start) / 1000.0;
    const DWORD error = WriteReport(junit, JunitXml(g_report));
    if (error == 0) return exitCode;
    PrintError("tangler-check: cannot write the JUnit report to " + Utf8(junit) + ": " + WindowsErrorText(error));
    return ExitWith(ExitCode::kCannotRun);
}
