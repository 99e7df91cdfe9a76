#include "check_process.h"

#include <objbase.h>
#include <winternl.h>

#include <cstring>

#include "checks.h"
#include "console.h"
#include "crash_report.h"
#include "library.h"
#include "ole_watch.h"
#include "proc_address.h"

namespace {

HANDLE g_verdict = nullptr;
CallWatch *g_watch = nullptr;

// One marked line; the text on it has no line breaks of its own.
bool WriteMarked(const char *kind, std::string text) {
    for (auto &c : text)
        if (c == '\r' || c == '\n') c = ' ';
    const std::string line = std::string(kMarker) + kind + (text.empty() ? "" : " ") + text + "\r\n";
    return WriteToScratch(line.data(), line.size());
}

// Copies `text` into one of the record's fixed buffers, cut to fit.
template <std::size_t N>
void CopyInto(char (&buffer)[N], const std::string &text) {
    const std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// Where a thread began, by ntdll's thread information class 9 (the start
// address the thread was created with).
ULONG64 ThreadStart() {
    static const auto query =
        ProcAddress<decltype(NtQueryInformationThread)>(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread");
    void *start = nullptr;
    if (query == nullptr ||
        query(GetCurrentThread(), static_cast<THREADINFOCLASS>(9), &start, sizeof start, nullptr) < 0)
        return 0;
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

namespace {

// Where the verdict goes, the shared record, the crash report; then that
// the check has begun. Empty, or what went wrong (the process then has no
// way to report but the one it says).
std::string SetUp(HANDLE verdictFile, HANDLE watchSection) {
    g_verdict = verdictFile;
    InstallCrashReport();
    // "Begun" means that the set-up succeeded: everything that can fail
    // before the library loads comes first.
    g_watch = static_cast<CallWatch *>(MapViewOfFile(watchSection, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
    if (g_watch == nullptr) {
        const std::string why = "cannot see the memory it shares with tangler-check: " +
                                WindowsErrorText(GetLastError());
        WriteMarked(kCannotRunKind, why);
        return why;
    }
    if (!WriteMarked(kBegunKind, {})) {
        const std::string why = "cannot write to its scratch file: " + WindowsErrorText(GetLastError());
        CopyInto(g_watch->toolFailure, why);
        return why;
    }
    return {};
}

// The check's process cannot go on (its verdict cannot be written): it says
// so on standard error and leaves the reason where the tool finds it, the
// record and the scratch file; the tool reports its own failure.
int CannotReport(const std::string &why) {
    if (g_watch != nullptr) CopyInto(g_watch->toolFailure, why);
    WriteMarked(kCannotRunKind, why);
    PrintError("tangler-check: the check's process " + why);
    return 3;
}
int CannotReport() { return CannotReport("cannot write to its scratch file: " + WindowsErrorText(GetLastError())); }

bool WriteVerdict(const CheckOutcome &outcome) {
    return WriteMarked(outcome.passed ? kPassKind : kFailKind, outcome.text);
}

// LoadLibrary's error, with the exception raised as the library loaded.
bool WriteCannotLoad(DWORD error) {
    const std::string cause = LoadFailureCause(error);
    return WriteMarked(kCannotLoadKind, std::to_string(error) + (cause.empty() ? "" : " ") + cause);
}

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

int CheckProcessMain(std::size_t index, HANDLE verdictFile, HANDLE watchSection, const std::wstring &dll) {
    const Check &check = Checks()[index];
    const std::string problem = SetUp(verdictFile, watchSection);
    if (!problem.empty()) return CannotReport(problem);
    // As the program's start-up: a single-threaded COM apartment, and the
    // allocator watched before the library's own start-up code runs.
    CoInitialize(nullptr);
    StartOleWatch();
    RestoreFpuMode();

    Library library;
    if (const DWORD error = LoadTangler(dll, library)) End(WriteCannotLoad(error) ? 0 : CannotReport());
    CheckOutcome outcome = index != 0 && (library.scramble == nullptr || library.unscramble == nullptr)
                               ? CheckOutcome{false, "SCRAMBLE or UNSCRAMBLE is not exported"}
                               : check.run(library);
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

bool WriteToScratch(const char *text, std::size_t length) {
    DWORD written = 0;
    return g_verdict != nullptr && WriteFile(g_verdict, text, static_cast<DWORD>(length), &written, nullptr) &&
           written == length;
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

void EnterStretch(Stretch stretch, const std::string &what) {
    if (g_watch == nullptr) return;
    CopyInto(g_watch->what, what);
    g_watch->stretch = static_cast<LONG>(stretch);
    // A full barrier: the record is written before the tool can see the
    // stretch as begun.
    InterlockedIncrement(&g_watch->sequence);
}

void LeaveStretch() {
    if (g_watch != nullptr) InterlockedIncrement(&g_watch->sequence);
}

bool LibraryLoading() {
    return g_watch != nullptr && (g_watch->sequence & 1) != 0 && g_watch->stretch == static_cast<LONG>(Stretch::kLoad);
}
