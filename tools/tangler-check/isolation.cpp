#include "isolation.h"

#include <cstdio>
#include <cstring>

#include "console.h"
#include "library.h"

namespace {

HANDLE g_verdict = nullptr;
char g_checkName[64] = "";

bool WriteRaw(const char *text, std::size_t length) {
    DWORD written = 0;
    return g_verdict != nullptr && WriteFile(g_verdict, text, static_cast<DWORD>(length), &written, nullptr) &&
           written == length;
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

    char line[1024];
    const int n = std::snprintf(line, sizeof line, "FAIL %s: crashed with %s at %s, %s", g_checkName, what, where,
                                CurrentActivity());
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

ChildOutcome ToolFailure(const std::string &what, DWORD error) {
    ChildOutcome outcome;
    outcome.toolFailure = what + ": " + WindowsErrorText(error);
    return outcome;
}

}  // namespace

void StartChild(HANDLE verdictFile, const std::string &checkName) {
    g_verdict = verdictFile;
    std::snprintf(g_checkName, sizeof g_checkName, "%s", checkName.c_str());
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(ReportCrash);
}

bool WriteVerdict(const std::string &line) { return WriteRaw(line.data(), line.size()); }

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
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(self, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        const DWORD error = GetLastError();
        CloseHandle(verdict);
        return ToolFailure("cannot start the process for the check", error);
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
    char buffer[4096];
    DWORD got = 0;
    bool read = SetFilePointer(verdict, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER;
    while (read && (read = ReadFile(verdict, buffer, sizeof buffer, &got, nullptr) != FALSE) && got != 0)
        outcome.verdict.append(buffer, got);
    const DWORD error = GetLastError();
    CloseHandle(verdict);
    if (!read) return ToolFailure("cannot read back its scratch file", error);
    for (auto &c : outcome.verdict)
        if (c == '\r' || c == '\n') c = ' ';
    while (!outcome.verdict.empty() && outcome.verdict.back() == ' ') outcome.verdict.pop_back();
    return outcome;
}
