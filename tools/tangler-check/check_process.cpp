// The check's process: its side of the scratch file and the call watch, the
// crash filter and the abort handler.
#include "isolation.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include "check_channel.h"
#include "console.h"
#include "library.h"

namespace {

HANDLE g_verdict = nullptr;

// The exception codes of a C++ throw, and the one verdict for a library
// that ends through abort() or lets a C++ exception out: the default
// std::terminate calls abort(), and which of the two the process sees first
// depends on the compiler and how it unwinds.
constexpr DWORD kGccCxxException = 0x20474343;
constexpr DWORD kVisualCxxException = 0xE06D7363;
constexpr char kAbortText[] =
    "called abort(), or let a C++ exception out (which ends in abort() when nothing catches it)";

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

// What an exception is and where it happened, into fixed buffers: it runs
// on whatever stack the fault left, possibly with the heap locked, and
// allocates nothing.
void DescribeException(const EXCEPTION_RECORD &record, char (&what)[160], char (&where)[MAX_PATH + 64]) {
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

    std::snprintf(where, sizeof where, "an unknown place");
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
}

LONG WINAPI ReportCrash(EXCEPTION_POINTERS *pointers) {
    static LONG entered = 0;
    if (InterlockedExchange(&entered, 1) != 0) TerminateProcess(GetCurrentProcess(), 0xDEAD);
    const EXCEPTION_RECORD &record = *pointers->ExceptionRecord;
    char what[160], where[MAX_PATH + 64];
    DescribeException(record, what, where);

    // On a line of its own, whatever was written before. A C++ exception
    // that leaves the library is judged as abort() is: with MinGW's runtime
    // one ends in the other, depending on how the library unwinds.
    char line[1024];
    const bool cxx = record.ExceptionCode == kGccCxxException || record.ExceptionCode == kVisualCxxException;
    const bool known = KnownExceptionName(record.ExceptionCode) != nullptr;
    const int n =
        cxx ? std::snprintf(line, sizeof line, "\r\n%s%s %s, %s\r\n", kMarker, kFailKind, kAbortText, CurrentActivity())
        : known ? std::snprintf(line, sizeof line, "\r\n%s%s crashed with %s at %s, %s\r\n", kMarker, kFailKind, what,
                                where, CurrentActivity())
                : std::snprintf(line, sizeof line,
                                "\r\n%s%s raised %s, which nothing caught, at %s, %s: an exception that "
                                "leaves SCRAMBLE or UNSCRAMBLE ends the program\r\n",
                                kMarker, kFailKind, what, where, CurrentActivity());
    if (n > 0) WriteRaw(line, n < static_cast<int>(sizeof line) ? static_cast<std::size_t>(n) : sizeof line - 1);
    // Ends the process with the exception code, without a debugger.
    return EXCEPTION_EXECUTE_HANDLER;
}

// abort() raises SIGABRT before it ends the process with exit code 3. The
// handler belongs to msvcrt.dll, which MinGW-built libraries share with the
// tool; a library with a C runtime of its own ends with exit code 3 unseen,
// which the parent names the same way.
void ReportAbort(int) {
    char line[768];
    const int n =
        std::snprintf(line, sizeof line, "\r\n%s%s %s, %s\r\n", kMarker, kFailKind, kAbortText, CurrentActivity());
    if (n > 0) WriteRaw(line, n < static_cast<int>(sizeof line) ? static_cast<std::size_t>(n) : sizeof line - 1);
}

CallWatch *g_watch = nullptr;

// The first exception raised while the library loads. Wine's loader (and
// Windows', for some) catches an exception in DllMain and fails the load
// with an error made from its code, "No access to memory location" for an
// access violation; this first-chance handler notes the exception itself,
// which only counts when the load then fails: a library may raise and
// handle exceptions of its own as it starts.
char g_loadException[160 + MAX_PATH + 64 + 8] = "";

LONG WINAPI NoteLoadException(EXCEPTION_POINTERS *pointers) {
    const bool loading = g_watch != nullptr && (g_watch->sequence & 1) != 0 &&
                         g_watch->code == static_cast<LONG>(LibraryCode::kLoad);
    if (loading && g_loadException[0] == '\0') {
        char what[160], where[MAX_PATH + 64];
        DescribeException(*pointers->ExceptionRecord, what, where);
        std::snprintf(g_loadException, sizeof g_loadException, "%s at %s", what, where);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

std::string StartChild(HANDLE verdictFile, HANDLE watchSection) {
    g_verdict = verdictFile;
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(ReportCrash);
    std::signal(SIGABRT, ReportAbort);
    if (!WriteMarked(kBegunKind, {})) return "cannot write to its scratch file: " + WindowsErrorText(GetLastError());
    g_watch = static_cast<CallWatch *>(MapViewOfFile(watchSection, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
    if (g_watch == nullptr)
        return "cannot see the memory it shares with tangler-check: " + WindowsErrorText(GetLastError());
    AddVectoredExceptionHandler(1, NoteLoadException);
    return {};
}

bool WriteVerdict(VerdictKind kind, const std::string &text) {
    return WriteMarked(kind == VerdictKind::kPass ? kPassKind : kFailKind, text);
}

bool WriteCannotLoad(DWORD error) {
    return WriteMarked(kCannotLoadKind,
                       std::to_string(error) + (g_loadException[0] != '\0' ? " " : "") + g_loadException);
}

void EnterLibrary(LibraryCode code, const std::string &what) {
    if (g_watch == nullptr) return;
    const std::size_t n = what.size() < sizeof g_watch->what - 1 ? what.size() : sizeof g_watch->what - 1;
    std::memcpy(g_watch->what, what.data(), n);
    g_watch->what[n] = '\0';
    g_watch->code = static_cast<LONG>(code);
    g_watch->since = GetTickCount();
    // A full barrier: the record is written before the tool can see the
    // stretch as begun.
    InterlockedIncrement(&g_watch->sequence);
}

void LeaveLibrary() {
    if (g_watch != nullptr) InterlockedIncrement(&g_watch->sequence);
}

std::string ExceptionName(DWORD code) {
    if (const char *name = KnownExceptionName(code)) return name;
    return Format("exception 0x%08lX", static_cast<unsigned long>(code));
}
