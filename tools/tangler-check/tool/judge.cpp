/*
 * Turns the record of a check's finished process into the tool's answer: a pass or fail with its
 * words, or a stop that says why the check could not be judged. Judge tests the cases in a fixed
 * order and the first that fits returns, so each later test relies on the earlier ones having been
 * ruled out. Failed loads go to LoadFailure, which looks for the cause on this system, deadlines
 * go to JudgeOverrun, and ends without a verdict are told apart by the stretch they fell in. The
 * helpers keep no state; they build sentence fragments that are joined, so their leading
 * punctuation and verb forms matter.
 */
#include "judge.h"

#include <utility>
#include <vector>

#include "console.h"
#include "exception_names.h"

namespace {

// "exit code 2", or the exception's name for an exit code that is one.
std::string HowItEnded(DWORD exitCode) {
    // Exception codes have the top bits set; anything else is a plain exit
    // code (3 is abort()'s, which a C++ exception that nothing catches
    // ends in too).
    if (exitCode >= 0xC0000000u || exitCode == 0x80000003u) return ExceptionName(exitCode);
    if (exitCode == 3) return "exit code 3, abort()'s (an uncaught C++ exception ends in abort() too)";
    return Format("exit code %lu", static_cast<unsigned long>(exitCode));
}

// MAX_PATH (260) counts the terminating zero, so 259 characters still fit and 260 are too long.
bool PathIsLong(const Target &target) { return target.shown.size() >= MAX_PATH; }

// Whether Windows finds the DLL `name` for a library in `folder`: already
// loaded, beside it (the altered search path looks there first), or on the
// search path; a file found is mapped as data, never run.
bool FindsDll(const std::string &name, const std::wstring &folder) {
    const std::wstring wide = Wide(name);
    // Asks about the tool's own process. The call adds no reference, so there is nothing to free.
    if (GetModuleHandleW(wide.c_str()) != nullptr) return true;
    // Plain concatenation: `folder` has to end in a backslash, or be empty.
    if (GetFileAttributesW((folder + wide).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    wchar_t found[MAX_PATH];
    // Only the result counts, not the path in `found`: for a path too long for the buffer the call
    // returns the size it needs, which is not 0 and so still means found.
    if (SearchPathW(nullptr, wide.c_str(), nullptr, MAX_PATH, found, nullptr) != 0) return true;
    // The loader's own search has the last word. This handle does hold a reference, hence the
    // FreeLibrary below.
    HMODULE data = LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (data == nullptr) return false;
    FreeLibrary(data);
    return true;
}

// Explains ERROR_MOD_NOT_FOUND, which does not say which DLL was sought. Only the library's direct
// imports are looked up; when all of them are found, the fault is put one level deeper, unless the
// path is long.
std::string MissingDependency(const Target &target) {
    // The + 1 keeps the backslash: "C:\a\T.DLL" gives "C:\a\". Without any backslash, npos + 1
    // wraps to 0 and the folder is empty.
    const std::wstring folder = target.opened.substr(0, target.opened.find_last_of(L'\\') + 1);
    std::vector<std::string> missing;
    for (const std::string &name : target.pe.imports)
        if (!FindsDll(name, folder)) missing.push_back(name);
    if (!missing.empty())
        return "it imports from " + Listed(missing) + (missing.size() == 1 ? ", which" : ", which each") +
               " cannot be found beside it or on the system's search path: ship " +
               (missing.size() == 1 ? "that DLL" : "those DLLs") +
               " beside TANGLER.DLL, or link its runtime statically";
    // With every direct import found, a long path is the likelier cause. The empty result makes
    // LoadFailure go on to its own test of the path.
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
    // Windows does not name the function or the DLL here, so the text lists all the imports as
    // candidates.
    if (error == ERROR_PROC_NOT_FOUND)
        return "a function that it imports is missing from the DLL that Windows found for it (it imports from " +
               Listed(target.pe.imports) + "): a DLL of another version than it was built against (" +
               WindowsErrorText(error) + ")";
    if (error == ERROR_MOD_NOT_FOUND) {
        const std::string missing = MissingDependency(target);
        if (!missing.empty()) return missing + " (" + WindowsErrorText(error) + ")";
    }
    // Reached by the errors not named above, and by ERROR_MOD_NOT_FOUND when MissingDependency
    // gave no text.
    if (PathIsLong(target))
        return Format(
            "its path is %lu characters long, and this system loads no DLL from a path of MAX_PATH (%d) "
            "characters or more: move it to a shorter path (%s)",
            static_cast<unsigned long>(target.shown.size()), MAX_PATH, WindowsErrorText(error).c_str());
    return "Windows' loader refused it: " + WindowsErrorText(error) +
           "; its headers look whole to tangler-check, so a section, relocation or import entry is damaged";
}

// Verdict fills the pass flag and its text and leaves the reason empty; Stop does the reverse.
Judged Verdict(bool passed, std::string text) { return {Judged::Kind::kVerdict, {passed, std::move(text)}, {}}; }
Judged Stop(Judged::Kind kind, std::string why) { return {kind, {}, std::move(why)}; }

// The library's load that hung, ended the process, or crashed: the DLL
// cannot be loaded, for a reason of its own.
Judged JudgeLoad(const ChildOutcome &child) {
    if (child.overrun == Overrun::kStretch)
        return Stop(Judged::Kind::kCannotLoad,
                    "it did not finish loading within " + Seconds(child.overrunSeconds) +
                        " of LoadLibrary: its DllMain (or a constructor of its globals) never returned, so the "
                        "program would hang at start-up, before its window shows");
    // The recorded verdict has to read on from "its start-up code", as a verb phrase.
    if (child.kind == VerdictKind::kFail)
        return Stop(Judged::Kind::kCannotLoad,
                    "its start-up code (DllMain, or a constructor of its globals) " + child.verdict);
    return Stop(Judged::Kind::kCannotLoad,
                "it ended the process while loading, with " + HowItEnded(child.exitCode) +
                    ": its DllMain (or a constructor of its globals) calls ExitProcess, exit or abort, which "
                    "would end the program before its window shows");
}

// The threads that the library started and that were still running when
// the process ended, where there were any: "; a thread that the library
// started, at TANGLER.DLL+0x1234, was still running".
std::string LibraryThreads(const ChildOutcome &child, const Target &target) {
    // Empty when no such thread ran, so that callers can append the result without a test.
    if (child.libraryThreads.empty()) return {};
    const std::wstring file = target.shown.substr(target.shown.find_last_of(L'\\') + 1);
    std::vector<std::string> starts;
    // Offsets are written in hexadecimal: 4660 becomes "+0x1234" after the file's name.
    for (unsigned long long offset : child.libraryThreads) starts.push_back(Utf8(file) + Format("+0x%llx", offset));
    return (starts.size() == 1 ? "; a thread that the library started, at "
                               : "; threads that the library started, at ") +
           Listed(starts) + (starts.size() == 1 ? ", was" : ", were") + " still running";
}

// A process that ended while no call of the library ran: what is known,
// and a thread of the library's only when one was running.
std::string EndedBetweenCalls(const ChildOutcome &child, const Target &target) {
    std::string text = "the check's process ended, with " + HowItEnded(child.exitCode) +
                       ", while no call of the library was running";
    // An empty activity and a memory count of 0 mean that nothing is known, and are left out of
    // the text.
    if (!child.activity.empty()) text += " (the check was " + child.activity + ")";
    if (child.memoryKiB != 0)
        text +=
            Format("; when tangler-check last looked, the process had %llu KiB of memory committed", child.memoryKiB);
    const std::string threads = LibraryThreads(child, target);
    // Without a running thread of its own the library is not blamed; the text then states only the
    // facts.
    if (threads.empty()) return text + "; no thread that the library started was running";
    return text + threads +
           ": ExitProcess, exit, abort or a crash on a thread of the library's own would end the program the same "
           "way";
}

// The tool ended the process at one of its deadlines outside the library's
// own calls: what is known, and no guess at a cause.
Judged JudgeOverrun(const Check &check, const ChildOutcome &child, const Target &target) {
    const std::string within = "within " + Seconds(child.overrunSeconds);
    const std::string threads = LibraryThreads(child, target);
    switch (child.overrun) {
    case Overrun::kStart:
        return Stop(Judged::Kind::kToolFailed, "started the process for the check, but it did not begin " + within +
                                                   " of its start (--hang-seconds gives a slow machine more)");
    // Judge sends this case here even when the watch shows a load, since a record that was written
    // over cannot be relied on for the stretch.
    case Overrun::kWatch:
        return Verdict(false,
                       "the record that tangler-check keeps in the check's process was written over (its "
                       "count of the library's calls went backwards or past any count a check makes)" +
                           (child.what.empty() ? std::string() : ", after " + child.what) +
                           ": the library is the only code in that process that is not tangler-check's "
                           "own, so it writes to memory that is not its own; the program's would be damaged "
                           "alike");
    case Overrun::kBetween:
        return Verdict(false, "the check's process did not go on " + within + " after " + child.what +
                                  " returned, between calls (the check was " + child.activity + ")" + threads);
    case Overrun::kEnd:
        // Such a check ends by ExitProcess without FreeLibrary, so a process that stays counts as
        // the program hanging on close.
        if (check.endsWithLibraryLoaded)
            return Verdict(false,
                           "ExitProcess(0), with the library still loaded as the program ends, did not end the "
                           "process " +
                               within + threads + ": the program would hang every time it closes");
        // Fails even after a PASS; the check's own verdict is quoted so that it is not lost.
        return Verdict(false, "the check's process did not end " + within +
                                  " after its verdict, which it wrote after FreeLibrary" + threads + " (its verdict: " +
                                  (child.kind == VerdictKind::kPass ? "PASS " : "FAIL ") + child.verdict + ")");
    // Judge has already taken the hangs in a load or an unload, so a stretch that overran here is
    // a call, and `what` names it.
    default:
        return Verdict(false, child.what + " did not return " + within +
                                  ": a hang (the reference library takes under 3 ms for a 1 MiB text), and the "
                                  "program's window would stop responding (--hang-seconds gives a slow machine more)");
    }
}

}  // namespace

// Only 1 takes the singular: "1 second", but "0 seconds" and "30 seconds".
std::string Seconds(unsigned long n) { return Format("%lu second%s", n, n == 1 ? "" : "s"); }

Judged Judge(const Check &check, const ChildOutcome &child, const Target &target) {
    // A failure of the tool itself comes first: nothing else in the record may then count for or
    // against the library.
    if (!child.toolFailure.empty()) return Stop(Judged::Kind::kToolFailed, child.toolFailure);
    // Before it has begun, the process has not loaded the library yet.
    if (!child.begun && child.overrun == Overrun::kNone)
        return Stop(Judged::Kind::kToolFailed, "started the process for the check, but it ended with " +
                                                   HowItEnded(child.exitCode) + " before it began the check");
    // `stretch` counts only while `inStretch` is set.
    const auto inStretch = [&](Stretch stretch) { return child.inStretch && child.stretch == stretch; };
    // Has to precede the plain load failure: LoadFailure knows only the error code and would drop
    // what the start-up code was seen to do.
    if (child.kind == VerdictKind::kCannotLoad && !child.verdict.empty())
        return Stop(Judged::Kind::kCannotLoad,
                    "its start-up code (DllMain, or a constructor of its globals) " + child.verdict +
                        ", and the loader failed the load: " + WindowsErrorText(child.loadError));
    if (child.kind == VerdictKind::kCannotLoad)
        return Stop(Judged::Kind::kCannotLoad, LoadFailure(child.loadError, target));
    if (inStretch(Stretch::kLoad) && child.overrun != Overrun::kWatch) return JudgeLoad(child);
    // Has to precede JudgeOverrun, whose words for a stretch describe a call that hung.
    if (child.overrun == Overrun::kStretch && inStretch(Stretch::kUnload))
        return Verdict(false, "the library's DllMain did not return within " + Seconds(child.overrunSeconds) +
                                  " of FreeLibrary: the program would hang as it closes");
    // Every overrun returns here, so the exit codes read below are never those of a process that
    // the tool ended at a deadline.
    if (child.overrun != Overrun::kNone) return JudgeOverrun(check, child, target);
    // Has to precede the plain verdict, or the PASS written before ExitProcess would stand. Other
    // checks keep their verdict whatever the exit code.
    if (child.kind == VerdictKind::kPass && check.endsWithLibraryLoaded && child.exitCode != 0)
        return Verdict(false,
                       "ExitProcess(0), with the library still loaded as the program ends, ended the "
                       "process with " +
                           HowItEnded(child.exitCode) + " instead of exit code 0" + LibraryThreads(child, target) +
                           ": the program's exit code would be the library's, not its own");
    if (child.kind == VerdictKind::kPass || child.kind == VerdictKind::kFail)
        return Verdict(child.kind == VerdictKind::kPass, child.verdict);
    // From here on there is no verdict and no overrun: the process ended by itself before the
    // check was done.
    const std::string ended = "the library ended the check's process, with " + HowItEnded(child.exitCode);
    if (inStretch(Stretch::kCall))
        return Verdict(false, ended + ", in " + child.what +
                                  ": ExitProcess, exit or abort inside the library would end the program the same way");
    if (inStretch(Stretch::kUnload))
        return Verdict(false, ended +
                                  ", as it was unloaded (its DllMain for DLL_PROCESS_DETACH): the program "
                                  "would end the same way as it closes");
    // Loads were judged above, so what is left is an end outside any stretch.
    return Verdict(false, EndedBetweenCalls(child, target));
}
