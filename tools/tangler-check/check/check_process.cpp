#include "check_process.h"

#include <objbase.h>

#include "check_runs.h"
#include "console.h"
#include "crash_report.h"
#include "library.h"
#include "ole_watch.h"
#include "channel_writer.h"
#include "exit_codes.h"

namespace {

// Where the verdict goes, the call watch, the crash report; then that
// the check has begun. Empty, or what went wrong (the process then has no
// way to report but the one it says).
std::string SetUp(HANDLE scratchFile, HANDLE callWatch) {
    UseScratchFile(scratchFile);
    InstallCrashReport();
    // "Begun" means that the set-up succeeded: everything that can fail
    // before the library loads comes first.
    if (!UseCallWatch(callWatch)) {
        const std::string why = "cannot see the memory it shares with tangler-check: " +
                                WindowsErrorText(GetLastError());
        WriteLine({LineKind::kCannotRun, 0, why});
        return why;
    }
    if (!WriteLine({LineKind::kBegun, 0, {}})) {
        const std::string why = "cannot write to its scratch file: " + WindowsErrorText(GetLastError());
        NoteToolFailure(why);
        return why;
    }
    return {};
}

// The check's process cannot go on (its verdict cannot be written): it says
// so on standard error and leaves the reason where the tool finds it, the
// call watch and the scratch file; the tool reports its own failure.
int CannotReport(const std::string &why) {
    NoteToolFailure(why);
    WriteLine({LineKind::kCannotRun, 0, why});
    PrintError("tangler-check: the check's process " + why);
    return ExitWith(ExitCode::kCannotRun);
}
int CannotReport() { return CannotReport("cannot write to its scratch file: " + WindowsErrorText(GetLastError())); }

bool WriteVerdict(const CheckOutcome &outcome) {
    return WriteLine({outcome.passed ? LineKind::kPass : LineKind::kFail, 0, outcome.text});
}

// LoadLibrary's error, with the exception raised as the library loaded.
bool WriteCannotLoad(DWORD error) { return WriteLine({LineKind::kCannotLoad, error, LoadFailureCause(error)}); }

// From here to its end the process is bounded as a stretch of its own: the
// system's clean-up runs in it, and the library's too when it is still
// loaded. It ends with ExitProcess, as the program does: the destructors
// of the tool's globals do not run while threads of the library may still
// use them.
[[noreturn]] void End(int exitCode, const char *activity, const char *what) {
    SetActivity(activity);
    EnterStretch(Stretch::kEnd, what);
    ExitProcess(static_cast<UINT>(exitCode));
}
[[noreturn]] void End(int exitCode) { End(exitCode, "ending the check's process", "the check's process's end"); }

}  // namespace

int CheckProcessMain(const CheckInvocation &invocation) {
    const std::size_t index = invocation.index;
    const std::wstring &dll = invocation.dll;
    const Check &check = kChecks[index];
    const std::string problem = SetUp(invocation.scratchFile, invocation.callWatch);
    if (!problem.empty()) return CannotReport(problem);
    // As the program's start-up: a single-threaded COM apartment, and the
    // allocator watched before the library's own start-up code runs.
    CoInitialize(nullptr);
    StartOleWatch();
    RestoreFpuMode();

    Library library;
    if (const DWORD error = LoadTangler(dll, library)) End(WriteCannotLoad(error) ? 0 : CannotReport());
    CheckOutcome outcome = index != kExportsCheck && (library.scramble == nullptr || library.unscramble == nullptr)
                               ? CheckOutcome{false, "SCRAMBLE or UNSCRAMBLE is not exported"}
                               : RunCheck(index, library);
    // A call that left a register changed would have broken the program,
    // whatever else the check found.
    if (!RegisterFault().empty()) outcome = {false, RegisterFault()};
    if (check.endsWithLibraryLoaded) {
        // As the program ends: ExitProcess with the library still loaded,
        // whose clean-up then runs inside it. The verdict is written first;
        // the tool judges the end by how, and whether, it comes.
        if (!WriteVerdict(outcome)) End(CannotReport());
        End(0, "ending the process with ExitProcess(0), the library still loaded, as the program ends",
            "ExitProcess(0), the library still loaded");
    }
    // Whatever the library does as it goes comes before the verdict.
    UnloadTangler(library);
    End(WriteVerdict(outcome) ? 0 : CannotReport());
}
