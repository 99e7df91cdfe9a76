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

// Copies `text` into one of the record's fixed buffers, cut to fit.
template <std::size_t N>
void CopyInto(char (&buffer)[N], const std::string &text) {
    const std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// The exceptions raised while the library loads, each with its code and
// description. Wine's loader (and Windows', for some) catches an exception
// in DllMain and fails the load with the error made from its code, "No
// access to memory location" for an access violation; this first-chance
// handler notes them all, and the one the load's error was made from names
// the failure. A library may raise and handle exceptions of its own as it
// starts (OutputDebugString raises one, a C++ throw another): those are
// never the reason.
struct LoadException {
    DWORD code;
    char text[160 + MAX_PATH + 64 + 8];
};
LoadException g_loadExceptions[8];
LONG g_loadExceptionCount = 0;

LONG WINAPI NoteLoadException(EXCEPTION_POINTERS *pointers) {
    const bool loading = g_watch != nullptr && (g_watch->sequence & 1) != 0 &&
                         g_watch->code == static_cast<LONG>(LibraryCode::kLoad);
    if (!loading) return EXCEPTION_CONTINUE_SEARCH;
    // Past the last slot, the last one is overwritten: the exception that
    // ends a load comes after those that did not.
    const LONG n = g_loadExceptionCount < 8 ? g_loadExceptionCount++ : 7;
    LoadException &noted = g_loadExceptions[n];
    char what[160], where[MAX_PATH + 64];
    DescribeException(*pointers->ExceptionRecord, what, where);
    noted.code = pointers->ExceptionRecord->ExceptionCode;
    std::snprintf(noted.text, sizeof noted.text, "%s at %s", what, where);
    return EXCEPTION_CONTINUE_SEARCH;
}

// The error that the system makes from a status code, as the loader does
// for an exception it caught; ntdll's own function, looked up rather than
// imported.
DWORD ErrorFromStatus(DWORD status) {
    using Convert = ULONG(WINAPI *)(LONG);
    static const auto convert = reinterpret_cast<Convert>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlNtStatusToDosError")));
    return convert != nullptr ? convert(static_cast<LONG>(status)) : 0;
}

// Where a thread began, by ntdll's thread information class 9 (the start
// address the thread was created with).
ULONG64 ThreadStart() {
    using Query = LONG(WINAPI *)(HANDLE, int, void *, ULONG, ULONG *);
    static const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
    void *start = nullptr;
    if (query == nullptr || query(GetCurrentThread(), 9, &start, sizeof start, nullptr) < 0) return 0;
    return reinterpret_cast<ULONG_PTR>(start);
}

// Every thread that starts or ends in the check's process, the library's
// own among them, passes here (the loader calls a program's TLS callbacks
// as it does DllMain): the record keeps the ones running, by where they
// began, so that the tool can tell whether the library had a thread of its
// own when the process ended.
void NTAPI OnThreadEvent(PVOID, DWORD reason, PVOID) {
    if (g_watch == nullptr) return;
    const LONG id = static_cast<LONG>(GetCurrentThreadId());
    if (reason == DLL_THREAD_ATTACH) {
        const ULONG64 start = ThreadStart();
        for (auto &slot : g_watch->threads) {
            if (InterlockedCompareExchange(&slot.id, id, 0) != 0) continue;
            slot.start = start;
            return;
        }
    } else if (reason == DLL_THREAD_DETACH) {
        for (auto &slot : g_watch->threads) {
            if (slot.id != id) continue;
            slot.start = 0;
            InterlockedExchange(&slot.id, 0);
            return;
        }
    }
}

}  // namespace

extern "C" {
// In the program's TLS callback list (MinGW's runtime brackets it with
// .CRT$XLA and .CRT$XLZ).
__attribute__((section(".CRT$XLF"), used)) PIMAGE_TLS_CALLBACK g_tanglerCheckThreadEvent = OnThreadEvent;
}

namespace {}  // namespace

std::string StartChild(HANDLE verdictFile, HANDLE watchSection) {
    g_verdict = verdictFile;
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(ReportCrash);
    std::signal(SIGABRT, ReportAbort);
    // "Begun" means that the set-up succeeded: everything that can fail
    // before the library loads comes first.
    g_watch = static_cast<CallWatch *>(MapViewOfFile(watchSection, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
    if (g_watch == nullptr) {
        const std::string why = "cannot see the memory it shares with tangler-check: " +
                                WindowsErrorText(GetLastError());
        WriteMarked(kCannotRunKind, why);
        return why;
    }
    AddVectoredExceptionHandler(1, NoteLoadException);
    if (!WriteMarked(kBegunKind, {})) {
        const std::string why = "cannot write to its scratch file: " + WindowsErrorText(GetLastError());
        CopyInto(g_watch->toolFailure, why);
        return why;
    }
    return {};
}

void ChildCannotGoOn(const std::string &why) {
    if (g_watch != nullptr) CopyInto(g_watch->toolFailure, why);
    WriteMarked(kCannotRunKind, why);
}

bool WriteVerdict(VerdictKind kind, const std::string &text) {
    return WriteMarked(kind == VerdictKind::kPass ? kPassKind : kFailKind, text);
}

bool WriteCannotLoad(DWORD error) {
    const char *cause = "";
    for (LONG i = 0; i < g_loadExceptionCount; ++i)
        if (ErrorFromStatus(g_loadExceptions[i].code) == error) cause = g_loadExceptions[i].text;
    return WriteMarked(kCannotLoadKind, std::to_string(error) + (cause[0] != '\0' ? " " : "") + cause);
}

void NoteLibrary(HMODULE module) {
    if (g_watch == nullptr || module == nullptr) return;
    const auto *base = reinterpret_cast<const unsigned char *>(module);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    g_watch->librarySize = nt->OptionalHeader.SizeOfImage;
    g_watch->libraryBase = reinterpret_cast<ULONG_PTR>(module);
}

void NoteActivity(const std::string &text) {
    if (g_watch != nullptr) CopyInto(g_watch->activity, text);
}

void EnterLibrary(LibraryCode code, const std::string &what) {
    if (g_watch == nullptr) return;
    CopyInto(g_watch->what, what);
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
