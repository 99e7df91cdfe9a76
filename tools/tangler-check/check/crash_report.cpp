#include "crash_report.h"

#include <winternl.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "exception_names.h"
#include "proc_address.h"
#include "channel_writer.h"

namespace {

// The exception codes of a C++ throw, and the one verdict for a library
// that ends through abort() or lets a C++ exception out: the default
// std::terminate calls abort(), and which of the two the process sees first
// depends on the compiler and how it unwinds.
constexpr DWORD kGccCxxException = 0x20474343;
constexpr DWORD kVisualCxxException = 0xE06D7363;
constexpr char kAbortText[] =
    "called abort(), or let a C++ exception out (which ends in abort() when nothing catches it)";

// What an exception is and where it happened ("at TANGLER.DLL+0x1234"),
// into fixed buffers: it runs on whatever stack the fault left, possibly
// with the heap locked, and allocates nothing. An access violation
// executing an address happened where a jump or a return went, not in the
// code that made it: its place is named as that, never as code that
// crashed.
void DescribeException(const EXCEPTION_RECORD &record, char (&what)[160], char (&where)[MAX_PATH + 96]) {
    const bool executing = record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2 &&
                           record.ExceptionInformation[0] == 8;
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

    std::snprintf(where, sizeof where,
                  executing ? "(memory that holds no code): a jump or a return went there" : "at an unknown place");
    HMODULE module = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(record.ExceptionAddress), &module)) {
        char path[MAX_PATH] = "";
        GetModuleFileNameA(module, path, sizeof path);
        const char *slash = std::strrchr(path, '\\');
        std::snprintf(
            where, sizeof where,
            executing ? "(in the data of %s+0x%lx, which holds no code): a jump or a return went there" : "at %s+0x%lx",
            slash != nullptr ? slash + 1 : path,
            static_cast<unsigned long>(static_cast<const char *>(record.ExceptionAddress) -
                                       reinterpret_cast<const char *>(module)));
    }
}

LONG WINAPI ReportCrash(EXCEPTION_POINTERS *pointers) {
    static LONG entered = 0;
    if (InterlockedExchange(&entered, 1) != 0) TerminateProcess(GetCurrentProcess(), 0xDEAD);
    const EXCEPTION_RECORD &record = *pointers->ExceptionRecord;
    char what[160], where[MAX_PATH + 96];
    DescribeException(record, what, where);

    // On a line of its own, whatever was written before. A C++ exception
    // that leaves the library is judged as abort() is: with MinGW's runtime
    // one ends in the other, depending on how the library unwinds.
    char line[1024];
    const bool cxx = record.ExceptionCode == kGccCxxException || record.ExceptionCode == kVisualCxxException;
    const bool known = KnownExceptionName(record.ExceptionCode) != nullptr;
    const std::size_t n =
        cxx     ? FormatFailLine(line, sizeof line, "%s, %s", kAbortText, CurrentActivity())
        : known ? FormatFailLine(line, sizeof line, "crashed with %s %s, %s", what, where, CurrentActivity())
                : FormatFailLine(line, sizeof line,
                                 "raised %s, which nothing caught, %s, %s: an exception that leaves SCRAMBLE or "
                                 "UNSCRAMBLE ends the program",
                                 what, where, CurrentActivity());
    WriteToScratch(line, n);
    // Ends the process with the exception code, without a debugger.
    return EXCEPTION_EXECUTE_HANDLER;
}

// abort() raises SIGABRT before it ends the process with exit code 3. The
// handler belongs to msvcrt.dll, which MinGW-built libraries share with the
// tool; a library with a C runtime of its own ends with exit code 3 unseen,
// which the tool names the same way.
void ReportAbort(int) {
    char line[1024];
    WriteToScratch(line, FormatFailLine(line, sizeof line, "%s, %s", kAbortText, CurrentActivity()));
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
    char text[160 + MAX_PATH + 96 + 8];
};
LoadException g_loadExceptions[8];
LONG g_loadExceptionCount = 0;

LONG WINAPI NoteLoadException(EXCEPTION_POINTERS *pointers) {
    if (!LibraryLoading()) return EXCEPTION_CONTINUE_SEARCH;
    // Past the last slot, the last one is overwritten: the exception that
    // ends a load comes after those that did not.
    const LONG n = g_loadExceptionCount < 8 ? g_loadExceptionCount++ : 7;
    LoadException &noted = g_loadExceptions[n];
    char what[160], where[MAX_PATH + 96];
    DescribeException(*pointers->ExceptionRecord, what, where);
    noted.code = pointers->ExceptionRecord->ExceptionCode;
    const DWORD code = pointers->ExceptionRecord->ExceptionCode;
    if (code == kGccCxxException || code == kVisualCxxException)
        std::snprintf(noted.text, sizeof noted.text, "let a C++ exception out (%s, raised %s)", what, where);
    else
        std::snprintf(noted.text, sizeof noted.text, "crashed with %s %s", what, where);
    return EXCEPTION_CONTINUE_SEARCH;
}

// The error that the system makes from a status code, as the loader does
// for an exception it caught; ntdll's own function, looked up rather than
// imported.
DWORD ErrorFromStatus(DWORD status) {
    static const auto convert =
        ProcAddress<decltype(RtlNtStatusToDosError)>(GetModuleHandleW(L"ntdll.dll"), "RtlNtStatusToDosError");
    return convert != nullptr ? convert(static_cast<NTSTATUS>(status)) : 0;
}

}  // namespace

void InstallCrashReport() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(ReportCrash);
    std::signal(SIGABRT, ReportAbort);
    AddVectoredExceptionHandler(1, NoteLoadException);
}

std::string LoadFailureCause(DWORD error) {
    const char *cause = "";
    for (LONG i = 0; i < g_loadExceptionCount; ++i)
        if (ErrorFromStatus(g_loadExceptions[i].code) == error) cause = g_loadExceptions[i].text;
    return cause;
}
