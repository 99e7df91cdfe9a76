// Not a TANGLER.DLL: a psapi.dll, which tangler-check imports, laid beside
// a copy of tangler-check.exe, whose loader then takes it before the
// system's (a program's own folder comes first for a DLL that is not one of
// the system's known DLLs). Its one function is the system's own,
// forwarded; its DllMain never returns in a process started with
// --run-check, so the check's process never begins. The tool itself loads
// it as any other DLL.
#include <windows.h>

#include <cwchar>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH && std::wcsstr(GetCommandLineW(), L" --run-check ") != nullptr)
        for (;;) Sleep(INFINITE);
    return TRUE;
}
