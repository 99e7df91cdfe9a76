#include "isolation.h"

#include <cstdio>
#include <cstring>

#include "console.h"
#include "library.h"
#include "process_start.h"

namespace {

HANDLE g_verdict = nullptr;

// Every line of the scratch file that the parent reads starts with this;
// the kind of line follows it.
constexpr char kMarker[] = "tangler-check:";
constexpr char kBegun[] = "BEGUN";
constexpr char kPass[] = "PASS";
constexpr char kFail[] = "FAIL";
constexpr char kCannotLoad[] = "CANNOT-LOAD";

bool WriteRaw(const char *text, std::size_t length) {
    DWORD written = 0;
    return g_verdict != nullptr && WriteFile(g_verdict, text, static_cast<DWORD>(length), &written, nullptr) &&
           written == length;
}

// One marked line; the text on it has no line breaks of its own.
bool WriteMarked(const char *kind, std::string text) {
    for (auto &c : text)
        if (c == '\r' || c == '\n') c = ' ';
    const std::string line = std::string(kMarker) + kind + (text.empty() ? "" : " ") + text + "\r\n";
    return WriteRaw(line.data(), line.size());
}

const char *KnownExceptionName(DWORD code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
        return "an access violation";
    case EXCEPTION_STACK_OVERFLOW:
        return "a stack overflow";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
        return "an illegal instruction";
    case EXCEPTION_PRIV_INSTRUCTION:
        return "a privileged instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
        return "an integer division by zero";
    case EXCEPTION_INT_OVERFLOW:
        return "an integer overflow";
    case EXCEPTION_BREAKPOINT:
        return "a breakpoint";
    case EXCEPTION_DATATYPE_MISALIGNMENT:
        return "a misaligned access";
    case EXCEPTION_IN_PAGE_ERROR:
        return "a page that could not be read in";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_STACK_CHECK:
        return "a floating-point exception";
    case 0xC0000374:
        return "heap corruption";
    case 0xC0000409:
        return "a fail-fast exit or stack buffer overrun";
    case 0xE06D7363:
        return "a Visual C++ exception";
    case 0x20474343:
        return "a GCC C++ exception";
    default:
        return nullptr;
    }
}

// Runs on whatever stack the fault left, possibly with the heap locked: it
// formats into fixed buffers and allocates nothing.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS *pointers) {
    static LONG entered = 0;
    if (InterlockedExchange(&entered, 1) != 0) TerminateProcess(GetCurrentProcess(), 0xDEAD);
    const EXCEPTION_RECORD &record = *pointers->ExceptionRecord;

    char what[160];
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2) {
        const ULONG_PTR kind = record.ExceptionInformation[0];
        // Spelled out by hand: %p differs between C runtimes.
        constexpr int kDigits = 2 * sizeof(ULONG_PTR);
        char address[2 + kDigits + 1] = "0x";
        for (int i = 0; i < kDigits; ++i)
            address[2 + i] = "0123456789ABCDEF"[(record.ExceptionInformation[1] >> (4 * (kDigits - 1 - i))) & 0xF];
        address[2 + kDigits] = '\0';
        std::snprintf(what, sizeof what, "an access violation %s address %s",
                      kind == 1   ? "writing"
                      : kind == 8 ? "executing"
                                  : "reading",
                      address);
    } else {
        const char *name = KnownExceptionName(record.ExceptionCode);
        if (name != nullptr)
            std::snprintf(what, sizeof what, "%s", name);
        else
            std::snprintf(what, sizeof what, "exception 0x%08lX", static_cast<unsigned long>(record.ExceptionCode));
    }

    char where[MAX_PATH + 64] = "an unknown place";
    HMODULE module = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(record.ExceptionAddress), &module)) {
        char path[MAX_PATH] = "";
        GetModuleFileNameA(module, path, sizeof path);
        const char *slash = std::strrchr(path, '\\');
        std::snprintf(where, sizeof where, "%s+0x%lx", slash != nullptr ? slash + 1 : path,
                      static_cast<unsigned long>(static_cast<const char *>(record.ExceptionAddress) -
                                                 reinterpret_cast<const char *>(module)));
    }

    // On a line of its own, whatever was written before.
    char line[1024];
    const int n = std::snprintf(line, sizeof line, "\r\n%s%s crashed with %s at %s, %s\r\n", kMarker, kFail, what,
                                where, CurrentActivity());
    if (n > 0) WriteRaw(line, n < static_cast<int>(sizeof line) ? static_cast<std::size_t>(n) : sizeof line - 1);
    // Ends the process with the exception code, without a debugger.
    return EXCEPTION_EXECUTE_HANDLER;
}

std::wstring Quoted(const std::wstring &argument) {
    // A path holds no quotes; only backslashes before the closing quote
    // need doubling to survive CommandLineToArgvW.
    std::wstring out = L"\"" + argument;
    std::size_t backslashes = 0;
    for (auto it = argument.rbegin(); it != argument.rend() && *it == L'\\'; ++it) ++backslashes;
    out.append(backslashes, L'\\');
    return out + L"\"";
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
        if (kind == kBegun) {
            outcome.begun = true;
            continue;
        }
        if (kind == kPass)
            outcome.kind = VerdictKind::kPass;
        else if (kind == kFail)
            outcome.kind = VerdictKind::kFail;
        else if (kind == kCannotLoad)
            outcome.kind = VerdictKind::kCannotLoad;
        else
            continue;
        outcome.verdict = text;
    }
}

ChildOutcome ToolFailure(const std::string &what, DWORD error) {
    ChildOutcome outcome;
    outcome.toolFailure = what + ": " + WindowsErrorText(error);
    return outcome;
}

}  // namespace

bool StartChild(HANDLE verdictFile) {
    g_verdict = verdictFile;
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(ReportCrash);
    return WriteMarked(kBegun, {});
}

bool WriteVerdict(VerdictKind kind, const std::string &text) {
    return WriteMarked(kind == VerdictKind::kPass ? kPass : kind == VerdictKind::kFail ? kFail : kCannotLoad, text);
}

std::string ExceptionName(DWORD code) {
    if (const char *name = KnownExceptionName(code)) return name;
    return Format("exception 0x%08lX", static_cast<unsigned long>(code));
}

ChildOutcome RunCheckInChild(int index, const std::wstring &dll, DWORD timeoutMilliseconds) {
    wchar_t self[MAX_PATH * 2];
    const DWORD selfLength = GetModuleFileNameW(nullptr, self, MAX_PATH * 2);
    if (selfLength == 0 || selfLength >= MAX_PATH * 2)
        return ToolFailure("cannot find its own program file",
                           selfLength == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE);

    // The verdict file: inherited by the child, deleted once both have
    // closed it. GetTempPathW takes TMP, TEMP or USERPROFILE as they are
    // set, without looking whether the folder exists; GetTempFileNameW
    // creates the file, and fails there if it cannot.
    wchar_t folder[MAX_PATH + 1], name[MAX_PATH];
    const DWORD folderLength = GetTempPathW(MAX_PATH + 1, folder);
    if (folderLength == 0 || folderLength > MAX_PATH)
        return ToolFailure("cannot find the folder for temporary files",
                           folderLength == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE);
    if (GetTempFileNameW(folder, L"tck", 0, name) == 0)
        return ToolFailure("cannot make its scratch file in " + Utf8(folder), GetLastError());
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE verdict = CreateFileW(name, GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (verdict == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        DeleteFileW(name);
        return ToolFailure("cannot open its scratch file " + Utf8(name), error);
    }

    std::wstring command = Quoted(self) + L" --run-check " + std::to_wstring(index) + L" " +
                           std::to_wstring(reinterpret_cast<ULONG_PTR>(verdict)) + L" " + Quoted(dll);
    ChildOutcome outcome;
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
    if (const DWORD error = StartProcessRetrying(self, command, nullptr, startup, TRUE, process, attempts, note)) {
        CloseHandle(verdict);
        return ToolFailure(attempts == 1 ? std::string("cannot start the process for the check")
                                         : Format("cannot start the process for the check in %d attempts", attempts),
                           error);
    }
    CloseHandle(process.hThread);
    if (WaitForSingleObject(process.hProcess, timeoutMilliseconds) == WAIT_TIMEOUT) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
        outcome.timedOut = true;
    }
    GetExitCodeProcess(process.hProcess, &outcome.exitCode);
    CloseHandle(process.hProcess);

    // The child wrote through the same file object, so the shared position
    // is at its end: read from the start.
    std::string written;
    char buffer[4096];
    DWORD got = 0;
    bool read = SetFilePointer(verdict, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER;
    while (read && (read = ReadFile(verdict, buffer, sizeof buffer, &got, nullptr) != FALSE) && got != 0)
        written.append(buffer, got);
    const DWORD error = GetLastError();
    CloseHandle(verdict);
    if (!read) return ToolFailure("cannot read back its scratch file", error);
    ReadMarkedLines(written, outcome);
    return outcome;
}
