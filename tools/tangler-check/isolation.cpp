// The tool's side of the checks' processes: starting them, watching their
// calls, reading their verdicts back.
#include "isolation.h"

#include <psapi.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "check_channel.h"
#include "console.h"
#include "process_start.h"

namespace {

struct WatchLook {
    bool running = false;
    LibraryCode code = LibraryCode::kNone;
    DWORD since = 0;
    std::string what;
};

WatchLook Look(const CallWatch &watch) {
    WatchLook look;
    // A library that makes short calls moves the record on all the time;
    // after a few tries, nothing has run long.
    for (int attempt = 0; attempt < 64; ++attempt) {
        const LONG before = watch.sequence;
        MemoryBarrier();
        const LONG code = watch.code;
        const DWORD since = watch.since;
        char what[sizeof watch.what];
        std::memcpy(what, const_cast<const char *>(watch.what), sizeof what);
        MemoryBarrier();
        if (watch.sequence != before) continue;
        look.running = (before & 1) != 0;
        look.code = static_cast<LibraryCode>(code);
        look.since = since;
        const void *end = std::memchr(what, '\0', sizeof what);
        look.what.assign(what, end != nullptr ? static_cast<const char *>(end) - what : sizeof what);
        return look;
    }
    return look;
}

// ---- one check's process, seen from the tool ------------------------------

std::wstring Quoted(const std::wstring &argument) {
    // A path holds no quotes; only backslashes before the closing quote
    // need doubling to survive CommandLineToArgvW.
    std::wstring out = L"\"" + argument;
    std::size_t backslashes = 0;
    for (auto it = argument.rbegin(); it != argument.rend() && *it == L'\\'; ++it) ++backslashes;
    out.append(backslashes, L'\\');
    return out + L"\"";
}

std::string Failure(const std::string &what, DWORD error) { return what + ": " + WindowsErrorText(error); }

// Everything one check's process holds, released in one place: a process
// still running when its owner goes (the run was stopped) is ended first.
struct RunningCheck {
    explicit RunningCheck(std::size_t at) : position(at) {}
    ~RunningCheck() {
        if (process != nullptr) {
            if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
                TerminateProcess(process, 1);
                WaitForSingleObject(process, INFINITE);
            }
            CloseHandle(process);
        }
        if (watch != nullptr) UnmapViewOfFile(watch);
        if (watchSection != nullptr) CloseHandle(watchSection);
        if (scratch != nullptr) CloseHandle(scratch);
    }
    RunningCheck(const RunningCheck &) = delete;
    RunningCheck &operator=(const RunningCheck &) = delete;

    std::size_t position;           // in the list of checks to run
    HANDLE scratch = nullptr;       // the verdict file, inherited by the child
    HANDLE watchSection = nullptr;  // the call watch's memory, inherited too
    CallWatch *watch = nullptr;     // the tool's view of it
    HANDLE process = nullptr;
    DWORD started = 0;  // GetTickCount() as the process started
    bool hung = false;
    WatchLook atEnd;                   // the watch once the process has ended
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

// The verdict file: inherited by the child (StartCheckProcess), deleted
// once both have closed it. GetTempPathW takes TMP, TEMP or USERPROFILE as they are set, without
// looking whether the folder exists; GetTempFileNameW creates the file, and
// fails there if it cannot.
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

bool StartCheckProcess(RunningCheck &check, int index, const std::wstring &dll, std::string &failure) {
    wchar_t self[MAX_PATH * 2];
    const DWORD selfLength = GetModuleFileNameW(nullptr, self, MAX_PATH * 2);
    if (selfLength == 0 || selfLength >= MAX_PATH * 2) {
        failure =
            Failure("cannot find its own program file", selfLength == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    const std::wstring command = Quoted(self) + L" --run-check " + std::to_wstring(index) + L" " +
                                 std::to_wstring(reinterpret_cast<ULONG_PTR>(check.scratch)) + L" " +
                                 std::to_wstring(reinterpret_cast<ULONG_PTR>(check.watchSection)) + L" " + Quoted(dll);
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
    const DWORD error = StartProcessRetrying(self, command, nullptr, startup, TRUE, process, attempts, note);
    inheritable(false);
    if (error != 0) {
        failure = Failure(attempts == 1 ? std::string("cannot start the process for the check")
                                        : Format("cannot start the process for the check in %d attempts", attempts),
                          error);
        return false;
    }
    CloseHandle(process.hThread);
    check.process = process.hProcess;
    check.started = GetTickCount();
    return true;
}

// How often the tool looks at a watch that shows nothing running: a
// stretch that begins between two looks is seen at the next one, so a
// hang is named at most this much after its bound.
DWORD LookInterval(DWORD hangMs) { return hangMs / 10 > 50 ? hangMs / 10 : 50; }

// Waits until one of `running` has ended, or has run one stretch of the
// library's code for `hangMs`, which ends it; returns its position in
// `running`. false, with the reason, when the system cannot wait.
bool WaitForOne(std::vector<std::unique_ptr<RunningCheck>> &running, DWORD hangMs, std::size_t &which,
                std::string &failure) {
    for (;;) {
        DWORD wait = LookInterval(hangMs);
        std::vector<HANDLE> processes;
        for (std::size_t i = 0; i < running.size(); ++i) {
            RunningCheck &check = *running[i];
            processes.push_back(check.process);
            LookAtMemory(check);
            const WatchLook look = Look(*check.watch);
            if (!look.running) continue;
            const DWORD elapsed = GetTickCount() - look.since;
            if (elapsed < hangMs) {
                if (hangMs - elapsed < wait) wait = hangMs - elapsed;
                continue;
            }
            TerminateProcess(check.process, 1);
            WaitForSingleObject(check.process, INFINITE);
            check.hung = true;
            check.atEnd = look;
            which = i;
            return true;
        }
        const DWORD got = WaitForMultipleObjects(static_cast<DWORD>(processes.size()), processes.data(), FALSE, wait);
        if (got == WAIT_TIMEOUT) continue;
        if (got >= WAIT_OBJECT_0 + processes.size()) {
            failure = Failure("cannot wait for the process of a check", GetLastError());
            return false;
        }
        which = got - WAIT_OBJECT_0;
        running[which]->atEnd = Look(*running[which]->watch);
        return true;
    }
}

// The last verdict counts: the crash filter's FAIL may follow another.
void ReadMarkedLines(const std::string &written, ChildOutcome &outcome) {
    const std::string marker = kMarker;
    std::size_t start = 0;
    while (start < written.size()) {
        std::size_t end = written.find_first_of("\r\n", start);
        if (end == std::string::npos) end = written.size();
        const std::string line = written.substr(start, end - start);
        start = end + 1;
        if (line.compare(0, marker.size(), marker) != 0) continue;
        const std::size_t space = line.find(' ');
        const std::string kind = line.substr(marker.size(), space - marker.size());
        const std::string text = space == std::string::npos ? "" : line.substr(space + 1);
        if (kind == kBegunKind) {
            outcome.begun = true;
            continue;
        }
        if (kind == kCannotRunKind) {
            outcome.toolFailure = "the check's process " + text;
            continue;
        }
        if (kind == kPassKind)
            outcome.kind = VerdictKind::kPass;
        else if (kind == kFailKind)
            outcome.kind = VerdictKind::kFail;
        else if (kind == kCannotLoadKind)
            outcome.kind = VerdictKind::kCannotLoad;
        else
            continue;
        outcome.verdict = text;
        if (outcome.kind == VerdictKind::kCannotLoad) {
            char *rest = nullptr;
            outcome.loadError = std::strtoul(text.c_str(), &rest, 10);
            outcome.verdict = *rest == ' ' ? rest + 1 : rest;
        }
    }
}

// A fixed buffer of the record, up to its zero byte.
template <std::size_t N>
std::string Text(const char (&buffer)[N]) {
    const void *end = std::memchr(buffer, '\0', N);
    return std::string(buffer, end != nullptr ? static_cast<const char *>(end) - buffer : N);
}

// What the record holds once the process has ended: no stretch moves it
// any more.
void ReadEndOfRecord(const RunningCheck &check, ChildOutcome &outcome) {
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
}

// The child wrote through the same file object, so the shared position is
// at its end: read from the start.
bool ReadBack(const RunningCheck &check, ChildOutcome &outcome, std::string &failure) {
    GetExitCodeProcess(check.process, &outcome.exitCode);
    outcome.hung = check.hung;
    outcome.milliseconds = GetTickCount() - check.started;
    outcome.memoryKiB = check.memoryKiB;
    ReadEndOfRecord(check, outcome);
    if (check.atEnd.running) {
        outcome.runningAtEnd = check.atEnd.code;
        outcome.running = check.atEnd.what;
    }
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
    const std::string fromRecord = outcome.toolFailure;
    ReadMarkedLines(written, outcome);
    if (!fromRecord.empty()) outcome.toolFailure = fromRecord;
    return true;
}

ChildOutcome ToolFailure(const std::string &failure) {
    ChildOutcome outcome;
    outcome.toolFailure = failure;
    return outcome;
}

}  // namespace

void RunChecksInChildren(const std::vector<int> &indices, const std::wstring &dll, DWORD hangMs, int parallel,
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
            if (!WaitForOne(running, hangMs, which, failure)) {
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
