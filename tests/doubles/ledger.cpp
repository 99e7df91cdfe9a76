// Linked into a test double of TANGLER.DLL, this keeps the books on every
// OLE string that the program or the library makes, adopts or frees, so that
// a test can prove that each is freed exactly once.
//
// How: when the library is loaded, before the program's own start-up code
// runs, the oleaut32 imports SysAllocStringByteLen, SysAllocStringLen and
// SysFreeString of both the executable and this DLL are redirected to
// counting wrappers, by rewriting their slots in each module's import
// address table. All of the program's string traffic goes through those
// slots (it is one module and imports them by name), and so does all of the
// library's. Every string allocated on either side enters a set of live
// strings, whoever later owns it; every free, on either side, must take one
// out, and a free of a string that is not in the set is counted as unknown
// (freed twice, or never allocated). When the program has ended through its
// normal shut-down, the set must be empty and no free unknown.
//
// The books live in a shared section whose name the test passes in the
// environment variable TANGLE_ALLOC_LEDGER; without it nothing is redirected
// and the library behaves as it would alone. The program has one thread, so
// the books need no lock.
#include <windows.h>
#include <oleauto.h>

#include <cstring>

#include "import_slots.h"
#include "ledger.h"
#include "proc_address.h"

namespace {

AllocationLedger g_unattached;
AllocationLedger *g_books = &g_unattached;

constexpr int kSlots = 256;
void *g_live[kSlots];

void Enter(void *p) {
    if (p == nullptr) return;
    for (void *&slot : g_live) {
        if (slot == nullptr) {
            slot = p;
            ++g_books->Live;
            return;
        }
    }
    ++g_books->Overflow;
}

bool Leave(void *p) {
    for (void *&slot : g_live) {
        if (slot == p) {
            slot = nullptr;
            --g_books->Live;
            return true;
        }
    }
    return false;
}

// The platform's functions, as the import tables held them before.
decltype(&SysAllocStringByteLen) g_allocBytes;
decltype(&SysAllocStringLen) g_allocChars;
decltype(&SysFreeString) g_free;

// An export of oleaut32 itself. Not `&SysFreeString`: the compiler may take
// an imported function's address for a constant and call through this
// module's import slot, which Redirect() then points at our own wrapper.
template <typename Function>
Function *Original(const char *name) {
    return ProcAddress<Function>(GetModuleHandleW(L"oleaut32.dll"), name);
}

// One set of wrappers per side; `Program` picks the counters.
template <bool Program>
BSTR WINAPI CountedAllocBytes(LPCSTR source, UINT n) {
    BSTR s = g_allocBytes(source, n);
    if (s != nullptr) ++(Program ? g_books->ProgramAllocations : g_books->LibraryAllocations);
    Enter(s);
    return s;
}

template <bool Program>
BSTR WINAPI CountedAllocChars(const OLECHAR *source, UINT n) {
    BSTR s = g_allocChars(source, n);
    if (s != nullptr) ++(Program ? g_books->ProgramAllocations : g_books->LibraryAllocations);
    Enter(s);
    return s;
}

template <bool Program>
void WINAPI CountedFree(BSTR s) {
    if (s == nullptr) return;  // freeing the null handle does nothing, and is allowed
    if (Leave(s))
        ++(Program ? g_books->ProgramFrees : g_books->LibraryFrees);
    else
        ++g_books->UnknownFrees;
    g_free(s);
}

template <bool Program>
void Redirect(HMODULE module, LONG *hooks) {
    ForEachImportSlot(module, "oleaut32.dll", [hooks](const char *name, void **slot) {
        void *replacement = nullptr;
        if (std::strcmp(name, "SysAllocStringByteLen") == 0)
            replacement = reinterpret_cast<void *>(&CountedAllocBytes<Program>);
        else if (std::strcmp(name, "SysAllocStringLen") == 0)
            replacement = reinterpret_cast<void *>(&CountedAllocChars<Program>);
        else if (std::strcmp(name, "SysFreeString") == 0)
            replacement = reinterpret_cast<void *>(&CountedFree<Program>);
        if (replacement == nullptr) return;
        ReplaceImportSlot(slot, replacement);
        ++*hooks;
    });
}

void AttachLedger(HMODULE library) {
    wchar_t name[128];
    const DWORD n = GetEnvironmentVariableW(TANGLE_LEDGER_VARIABLE, name, 128);
    if (n == 0 || n >= 128) return;
    HANDLE section = OpenFileMappingW(FILE_MAP_WRITE, FALSE, name);
    if (section == nullptr) return;
    void *view = MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, sizeof(AllocationLedger));
    if (view == nullptr) return;
    // The view stays mapped, and the section open, until the process ends.
    g_books = static_cast<AllocationLedger *>(view);
    g_allocBytes = Original<decltype(SysAllocStringByteLen)>("SysAllocStringByteLen");
    g_allocChars = Original<decltype(SysAllocStringLen)>("SysAllocStringLen");
    g_free = Original<decltype(SysFreeString)>("SysFreeString");
    Redirect<true>(GetModuleHandleW(nullptr), &g_books->ProgramHooks);
    Redirect<false>(library, &g_books->LibraryHooks);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) AttachLedger(instance);
    return TRUE;
}
