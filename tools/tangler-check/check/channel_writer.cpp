#include "channel_writer.h"

#include <winternl.h>

#include <cstring>

#include "proc_address.h"

namespace {

HANDLE g_scratchFile = nullptr;
CallWatch *g_watch = nullptr;
char g_activity[512] = "loading the library";
std::string g_registerFault;

// Copies `text` into one of the watch's fixed buffers, cut to fit.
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

// Every thread that starts or ends in a process of this program passes
// here (the loader calls a program's TLS callbacks as it does DllMain). In
// the check's process, the library's own threads among them, the watch
// keeps the ones running, by where they began, so that the tool can tell
// whether the library had a thread of its own when the process ended. The
// tool's own process runs it too, and there it returns at once: only the
// check's process calls UseCallWatch, so there g_watch stays null.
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

void UseScratchFile(HANDLE scratchFile) { g_scratchFile = scratchFile; }

bool UseCallWatch(HANDLE callWatch) {
    g_watch = static_cast<CallWatch *>(MapViewOfFile(callWatch, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
    return g_watch != nullptr;
}

bool WriteLine(const ChannelLine &line) {
    const std::string text = FormatLine(line);
    return WriteToScratch(text.data(), text.size());
}

bool WriteToScratch(const char *text, std::size_t length) {
    DWORD written = 0;
    return g_scratchFile != nullptr && WriteFile(g_scratchFile, text, static_cast<DWORD>(length), &written, nullptr) &&
           written == length;
}

void NoteToolFailure(const std::string &why) {
    if (g_watch != nullptr) CopyInto(g_watch->toolFailure, why);
}

void NoteLibrary(HMODULE module) {
    if (g_watch == nullptr || module == nullptr) return;
    const auto *base = reinterpret_cast<const unsigned char *>(module);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    g_watch->librarySize = nt->OptionalHeader.SizeOfImage;
    g_watch->libraryBase = reinterpret_cast<ULONG_PTR>(module);
}

const char *CurrentActivity() { return g_activity; }

void SetActivity(const std::string &text) {
    CopyInto(g_activity, text);
    if (g_watch != nullptr) CopyInto(g_watch->activity, g_activity);
}

const std::string &RegisterFault() { return g_registerFault; }

void NoteRegisterFault(const std::string &text) {
    if (g_registerFault.empty()) g_registerFault = text;
}

void EnterStretch(Stretch stretch, const std::string &what) {
    if (g_watch == nullptr) return;
    CopyInto(g_watch->what, what);
    g_watch->stretch = static_cast<LONG>(stretch);
    // A full barrier: the watch is written before the tool can see the
    // stretch as begun.
    InterlockedIncrement(&g_watch->sequence);
}

void LeaveStretch() {
    if (g_watch != nullptr) InterlockedIncrement(&g_watch->sequence);
}

bool LibraryLoading() {
    return g_watch != nullptr && (g_watch->sequence & 1) != 0 && g_watch->stretch == static_cast<LONG>(Stretch::kLoad);
}
