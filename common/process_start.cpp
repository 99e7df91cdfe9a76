#include "process_start.h"

namespace {

// Under Wine a process start forks twice; when the system's limit on tasks
// (a pids cgroup, RLIMIT_NPROC) is reached, fork fails with EAGAIN, and
// CreateProcessW fails with ERROR_NOT_ENOUGH_MEMORY (the first fork) or
// ERROR_INTERNAL_ERROR (the second: the new process dies before it has
// started, and Wine knows no more). On a busy machine the limit is reached
// for a moment, while processes that have just ended are still being torn
// down, and Wine's own background processes come and go. Nothing tells when
// that is over, so the start is tried again after a pause that doubles each
// time: 250 ms to 8 s, about 16 s in all.
constexpr int kStartAttempts = 7;
constexpr DWORD kFirstPauseMilliseconds = 250;

bool IsTransientStartError(DWORD error) { return error == ERROR_INTERNAL_ERROR || error == ERROR_NOT_ENOUGH_MEMORY; }

}  // namespace

DWORD StartProcessRetrying(const wchar_t *program, const std::wstring &commandLine, const wchar_t *folder,
                           const STARTUPINFOW &startup, BOOL inheritHandles, PROCESS_INFORMATION &process,
                           int &attempts, const StartRetryNote &note, DWORD creationFlags) {
    DWORD pause = kFirstPauseMilliseconds;
    for (int attempt = 1;; ++attempt, pause *= 2) {
        attempts = attempt;
        // CreateProcessW may write into the command line.
        std::wstring line = commandLine;
        STARTUPINFOW info = startup;
        if (CreateProcessW(program, &line[0], nullptr, nullptr, inheritHandles, creationFlags, nullptr, folder, &info,
                           &process))
            return 0;
        const DWORD error = GetLastError();
        process = PROCESS_INFORMATION{};
        if (!IsTransientStartError(error) || attempt == kStartAttempts) return error;
        if (note) note(error, pause, attempt + 1, kStartAttempts);
        Sleep(pause);
    }
}
