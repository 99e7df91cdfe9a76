// Not a TANGLER.DLL: a psapi.dll, which tangler-check imports, laid beside
// a copy of tangler-check.exe, whose loader then takes it before the
// system's (a program's own folder comes first for a DLL that is not one of
// the system's known DLLs). Its DllMain never returns in a process started
// with --run-check, so the check's process never begins. The tool itself
// loads it as any other DLL, and its one function is the system's own,
// called through kernel32, where Windows 7 and later (and Wine) keep it: a
// function of its own, not a forwarder in a .def, which each linker writes
// in its own way (LLD's 32-bit forwarder to the decorated name was one
// that Wine could not resolve). The deadline test checks that it exports
// every function that the tool under test imports from psapi.dll.
#include <windows.h>

#include <cwchar>

#include "proc_address.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH && std::wcsstr(GetCommandLineW(), L" --run-check ") != nullptr)
        for (;;) Sleep(INFINITE);
    return TRUE;
}

// The counters' structure is the caller's; it is passed on as it is.
extern "C" __declspec(dllexport) BOOL WINAPI GetProcessMemoryInfo(HANDLE process, void *counters, DWORD size) {
    static const auto query =
        ProcAddress<BOOL WINAPI(HANDLE, void *, DWORD)>(GetModuleHandleW(L"kernel32.dll"), "K32GetProcessMemoryInfo");
    if (query == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return FALSE;
    }
    return query(process, counters, size);
}
