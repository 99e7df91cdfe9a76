#include "supervisor.h"

#include <psapi.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "console.h"
#include "process_start.h"

namespace {

// What the tool takes from the call watch at one look.
struct WatchLook {
    bool whole = false;  // the watch held still while it was copied
    LONG sequence = 0;
    Stretch stretch = Stretch::kNone;
    std::string what;
};

WatchLook Look(const CallWatch &watch) {
    WatchLook look;
    // A library that makes short calls moves the watch on all the time;
    // after a few tries, this look tells nothing, and the next one will.
    for (int attempt = 0; attempt < 64; ++attempt) {
        const LONG before = watch.sequence;
        MemoryBarrier();
        const LONG stretch = watch.stretch;
        char what[sizeof watch.what];
        std::memcpy(what, const_cast<const char *>(watch.what), sizeof what);
        MemoryBarrier();
        if (watch.sequence != before) continue;
        look.whole = true;
        look.sequence = before;
        look.stretch = static_cast<Stretch>(stretch);
        const void *end = std::memchr(what, '\0', sizeof what);
        look.what.assign(what, end != nullptr ? static_cast<const char *>(end) - what : sizeof what);
        return look;
    }
    return look;
}

// ---- one check's process, seen from the tool ------------------------------

std::string Failure(const std::string &what, DWORD error) { return what + ": " + WindowsErrorText(error); }

// How long the tool waits for a process that it has ended with
// TerminateProcess: the system ends it at once unless it is stuck inside
// the kernel, which only a bound tells.
constexpr DWORD kTerminateWaitMs = kMarginSeconds * 1000;

// Ends a check's process, with a bound on the wait; false when it was
// still there at the bound.
bool EndProcess(HANDLE process) {
    if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) return true;
    TerminateProcess(process, 1);
    return WaitForSingleObject(process, kTerminateWaitMs) == WAIT_OBJECT_0;
}

// Everything one check's process holds, released in one place: a process
// still running when its owner goes (the run was stopped) is ended first.
struct RunningCheck {
    explicit RunningCheck(std::size_t at) : position(at) {}
    ~RunningCheck() {
        if (process != nullptr) {
            EndProcess(process);
            CloseHandle(process);
        }
        if (watch != nullptr) UnmapViewOfFile(watch);
        if (watchSection != nullptr) CloseHandle(watchSection);
        if (scratch != nullptr) CloseHandle(scratch);
    }
    RunningCheck(const RunningCheck &) = delete;
    RunningCheck &operator=(const RunningCheck &) = delete;

    std::size_t position;           // in the list of checks to run
    HANDLE scratch = nullptr;       // the scratch file, inherited by the child
    HANDLE watchSection = nullptr;  // the call watch's memory, inherited too
    CallWatch *watch = nullptr;     // the tool's view of it
    HANDLE process = nullptr;
    DWORD started = 0;  // the tool's clock (GetTickCount) as the process started
    // The last whole look at the watch whose sequence differed from the
    // one before, and the tool's clock when it was taken: every deadline
    // after the start runs from there.
    WatchLook seen;
    DWORD seenAt = 0;
    Overrun overrun = Overrun::kNone;
    DWORD overrunSeconds = 0;
    bool ended = true;                 // false: still there after TerminateProcess and its bound
    unsigned long long memoryKiB = 0;  // committed, when the tool last looked
};

// The memory committed for a check's process, as the tool looks at it while
// it waits: a process that ends through running out of memory has its last
// figure kept.
void LookAtMemory(RunningCheck &check) {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(check.process, &counters, sizeof counters) && counters.PagefileUsage != 0)
        check.memoryKiB = counters.PagefileUsage / 1024;
}

// The scratch file: inherited by the child (StartCheckProcess), deleted
// once both have closed it. GetTempPathW takes TMP, TEMP or USERPROFILE as
// they are set, without looking whether the folder exists;
// GetTempFileNameW creates the file, and fails there if it cannot.
bool MakeScratchFile(RunningCheck &check, std::string &failure) {
    wchar_t folder[MAX_PATH + 1], name[MAX_PATH];
    const DWORD folderLength = GetTempPathW(MAX_PATH + 1, folder);
    if (folderLength == 0 || folderLength > MAX_PATH) {
        failure = Failure("cannot find the folder for temporary files",
                          folderLength == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    if (GetTempFileNameW(folder, L"tck", 0, name) == 0) {
        failure = Failure("cannot make its scratch file in " + Utf8(folder), GetLastError());
        return false;
    }
    HANDLE file = CreateFileW(name, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        failure = Failure("cannot open its scratch file " + Utf8(name), GetLastError());
        DeleteFileW(name);
        return false;
    }
    check.scratch = file;
    return true;
}

// Memory backed by the paging file, zeroed by the system: the watch starts
// with nothing running.
bool MakeCallWatch(RunningCheck &check, std::string &failure) {
    check.watchSection =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(CallWatch), nullptr);
    if (check.watchSection != nullptr)
        check.watch = static_cast<CallWatch *>(
            MapViewOfFile(check.watchSection, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(CallWatch)));
    if (check.watch == nullptr) {
        failure = Failure("cannot make the memory it shares with the check's process", GetLastError());
        return false;
    }
    return true;
}

// The job that the tool and every check's process belong to, kept open for
// the tool's whole life: when the tool ends, however it ends, the system
// closes this last handle to it and ends every process still in it. The
// tool joins it itself, so that each check's process is in it from the
// moment it is created (a process starts in its parent's job): there is no
// moment in which the tool could be ended and leave one behind. Where the
// tool cannot join (it runs in a job of its own that allows no other,
// before Windows 8), each check's process is put into the job after its
// start instead, before it runs. Null where no job can be made at all; the
// tool then ends its checks' processes itself, as it does anyway.
struct ChecksJob {
    HANDLE job = nullptr;
    bool toolInside = false;
};

const ChecksJob &TheChecksJob() {
    static const ChecksJob made = [] {
        ChecksJob checks;
        checks.job = CreateJobObjectW(nullptr, nullptr);
        if (checks.job == nullptr) return checks;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(checks.job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            CloseHandle(checks.job);
            checks.job = nullptr;
            return checks;
        }
        checks.toolInside = AssignProcessToJobObject(checks.job, GetCurrentProcess()) != FALSE;
        return checks;
    }();
    return made;
}

bool StartCheckProcess(RunningCheck &check, int index, const std::wstring &dll, std::string &failure) {
    wchar_t self[MAX_PATH * 2];
    const DWORD selfLength = GetModuleFileNameW(nullptr, self, MAX_PATH * 2);
    if (selfLength == 0 || selfLength >= MAX_PATH * 2) {
        failure =
            Failure("cannot find its own program file", selfLength == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    const std::wstring command =
        CheckCommandLine(self, {static_cast<std::size_t>(index), check.scratch, check.watchSection, dll});
    PROCESS_INFORMATION process{};
    int attempts = 0;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    const auto note = [](DWORD error, DWORD pauseMs, int attempt, int of) {
        PrintError(
            Format("tangler-check: starting the process for a check failed (%s); trying again in %lu ms, "
                   "attempt %d of %d",
                   WindowsErrorText(error).c_str(), static_cast<unsigned long>(pauseMs), attempt, of));
    };
    // Inheritable only while this process starts, so that the processes of
    // the checks that run beside it never hold its scratch file or watch:
    // each handle has one owner on either side.
    const auto inheritable = [&check](bool on) {
        for (HANDLE handle : {check.scratch, check.watchSection})
            if (!SetHandleInformation(handle, HANDLE_FLAG_INHERIT, on ? HANDLE_FLAG_INHERIT : 0)) return false;
        return true;
    };
    if (!inheritable(true)) {
        failure = Failure("cannot hand its scratch file to the check's process", GetLastError());
        return false;
    }
    // Where the tool is not in the job itself, the process starts
    // suspended until it is.
    const ChecksJob &job = TheChecksJob();
    const bool joinAfterStart = job.job != nullptr && !job.toolInside;
    const DWORD error = StartProcessRetrying(self, command, nullptr, startup, TRUE, process, attempts, note,
                                             joinAfterStart ? CREATE_SUSPENDED : 0);
    inheritable(false);
    if (error != 0) {
        failure = Failure(attempts == 1 ? std::string("cannot start the process for the check")
                                        : Format("cannot start the process for the check in %d attempts", attempts),
                          error);
        return false;
    }
    check.process = process.hProcess;
    check.started = GetTickCount();
    if (joinAfterStart) {
        AssignProcessToJobObject(job.job, process.hProcess);
        if (ResumeThread(process.hThread) == static_cast<DWORD>(-1)) {
            failure = Failure("cannot start the process for the check", GetLastError());
            CloseHandle(process.hThread);
            return false;
        }
    }
    CloseHandle(process.hThread);
    return true;
}

// The deadline of the phase that the watch last showed, on the tool's
// clock.
Deadline DeadlineOf(const RunningCheck &check, DWORD hangSeconds) {
    return DeadlineOf(check.seen.sequence, check.seen.stretch, check.started, check.seenAt, hangSeconds);
}

// Takes in what the watch shows now: false when it has been written over.
bool Follow(RunningCheck &check, DWORD now) {
    const WatchLook look = Look(*check.watch);
    if (!look.whole || look.sequence == check.seen.sequence) return true;
    if (WrittenOver(check.seen.sequence, look.sequence, look.stretch)) return false;
    check.seen = look;
    check.seenAt = now;
    return true;
}

void EndAt(RunningCheck &check, Overrun overrun, DWORD seconds) {
    check.overrun = overrun;
    check.overrunSeconds = seconds;
    check.ended = EndProcess(check.process);
}

// Waits until one of `running` has ended, or has overrun a deadline, which
// ends it; returns its position in `running`. false, with the reason, when
// the system cannot wait.
bool WaitForOne(std::vector<std::unique_ptr<RunningCheck>> &running, DWORD hangSeconds, std::size_t &which,
                std::string &failure) {
    for (;;) {
        DWORD wait = LookInterval(hangSeconds * 1000);
        std::vector<HANDLE> processes;
        for (std::size_t i = 0; i < running.size(); ++i) {
            RunningCheck &check = *running[i];
            processes.push_back(check.process);
            LookAtMemory(check);
            const DWORD now = GetTickCount();
            if (!Follow(check, now)) {
                EndAt(check, Overrun::kWatch, 0);
                which = i;
                return true;
            }
            const Deadline deadline = DeadlineOf(check, hangSeconds);
            const DWORD left = deadline.Left(now);
            if (left == 0) {
                EndAt(check, deadline.overrun, deadline.seconds);
                which = i;
                return true;
            }
            if (left < wait) wait = left;
        }
        const DWORD got = WaitForMultipleObjects(static_cast<DWORD>(processes.size()), processes.data(), FALSE, wait);
        if (got == WAIT_TIMEOUT) continue;
        if (got >= WAIT_OBJECT_0 + processes.size()) {
            failure = Failure("cannot wait for the process of a check", GetLastError());
            return false;
        }
        which = got - WAIT_OBJECT_0;
        // The last the watch shows, now that nothing moves it any more.
        RunningCheck &check = *running[which];
        if (!Follow(check, GetTickCount())) check.overrun = Overrun::kWatch;
        return true;
    }
}

}  // namespace

void ReadScratchFile(const std::string &written, ChildOutcome &outcome) {
    std::size_t start = 0;
    while (start < written.size()) {
        std::size_t end = written.find_first_of("\r\n", start);
        if (end == std::string::npos) end = written.size();
        const std::optional<ChannelLine> line = ParseLine(written.substr(start, end - start));
        start = end + 1;
        if (!line) continue;
        switch (line->kind) {
        case LineKind::kBegun:
            outcome.begun = true;
            continue;
        case LineKind::kCannotRun:
            outcome.toolFailure = "the check's process " + line->text;
            continue;
        case LineKind::kPass:
            outcome.kind = VerdictKind::kPass;
            break;
        case LineKind::kFail:
            outcome.kind = VerdictKind::kFail;
            break;
        case LineKind::kCannotLoad:
            outcome.kind = VerdictKind::kCannotLoad;
            outcome.loadError = line->loadError;
            break;
        }
        outcome.verdict = line->text;
    }
}

namespace {

// A fixed buffer of the watch, up to its zero byte.
template <std::size_t N>
std::string Text(const char (&buffer)[N]) {
    const void *end = std::memchr(buffer, '\0', N);
    return std::string(buffer, end != nullptr ? static_cast<const char *>(end) - buffer : N);
}

// What the watch holds once the process has ended: no stretch moves it
// any more.
void ReadEndOfWatch(const RunningCheck &check, ChildOutcome &outcome) {
    const CallWatch &watch = *check.watch;
    outcome.activity = Text(watch.activity);
    const std::string failure = Text(watch.toolFailure);
    if (!failure.empty()) outcome.toolFailure = "the check's process " + failure;
    const ULONG64 base = watch.libraryBase, size = watch.librarySize;
    for (const auto &thread : watch.threads) {
        const ULONG64 start = thread.start;
        if (thread.id == 0 || base == 0 || start < base || start - base >= size) continue;
        outcome.libraryThreads.push_back(start - base);
    }
    outcome.stretch = check.seen.stretch;
    outcome.inStretch = (check.seen.sequence & 1) != 0;
    outcome.what = check.seen.what;
}

// The child wrote through the same file object, so the shared position is
// at its end: read from the start.
bool ReadBack(const RunningCheck &check, ChildOutcome &outcome, std::string &failure) {
    if (!check.ended) {
        failure = Format("ended the check's process with TerminateProcess, and it was still there %lu seconds later",
                         static_cast<unsigned long>(kTerminateWaitMs / 1000));
        return false;
    }
    GetExitCodeProcess(check.process, &outcome.exitCode);
    outcome.overrun = check.overrun;
    outcome.overrunSeconds = check.overrunSeconds;
    outcome.milliseconds = GetTickCount() - check.started;
    outcome.memoryKiB = check.memoryKiB;
    ReadEndOfWatch(check, outcome);
    std::string written;
    char buffer[4096];
    DWORD got = 0;
    bool read = SetFilePointer(check.scratch, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER;
    while (read && (read = ReadFile(check.scratch, buffer, sizeof buffer, &got, nullptr) != FALSE) && got != 0)
        written.append(buffer, got);
    if (!read) {
        failure = Failure("cannot read back its scratch file", GetLastError());
        return false;
    }
    const std::string fromWatch = outcome.toolFailure;
    ReadScratchFile(written, outcome);
    if (!fromWatch.empty()) outcome.toolFailure = fromWatch;
    return true;
}

ChildOutcome ToolFailure(const std::string &failure) {
    ChildOutcome outcome;
    outcome.toolFailure = failure;
    return outcome;
}

}  // namespace

void RunChecksInChildren(const std::vector<int> &indices, const std::wstring &dll, DWORD hangSeconds, int parallel,
                         const std::function<bool(int index, const ChildOutcome &outcome)> &report) {
    std::vector<std::unique_ptr<RunningCheck>> running;
    std::map<std::size_t, ChildOutcome> known;  // by position in `indices`
    std::size_t next = 0, reported = 0;
    while (reported < indices.size()) {
        while (running.size() < static_cast<std::size_t>(parallel) && next < indices.size()) {
            auto check = std::make_unique<RunningCheck>(next);
            std::string failure;
            if (MakeScratchFile(*check, failure) && MakeCallWatch(*check, failure) &&
                StartCheckProcess(*check, indices[next], dll, failure))
                running.push_back(std::move(check));
            else
                known[next] = ToolFailure(failure);
            ++next;
        }
        if (known.count(reported) == 0) {
            std::size_t which = 0;
            std::string failure;
            if (!WaitForOne(running, hangSeconds, which, failure)) {
                known[reported] = ToolFailure(failure);
            } else {
                ChildOutcome outcome;
                const std::size_t position = running[which]->position;
                known[position] = ReadBack(*running[which], outcome, failure) ? outcome : ToolFailure(failure);
                running.erase(running.begin() + static_cast<std::ptrdiff_t>(which));
            }
        }
        for (; known.count(reported) != 0; ++reported)
            if (!report(indices[reported], known[reported])) return;
    }
}
