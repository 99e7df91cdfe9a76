// A TANGLER.DLL that pins itself as it loads, so that FreeLibrary leaves it
// in the process, and whose DllMain then never returns from
// DLL_PROCESS_DETACH when the process ends: whatever the caller does, the
// process's end never comes. Every call is right.
#include "load_behaviour.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        HMODULE pinned = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCWSTR>(self), &pinned);
    }
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr)
        for (;;) Sleep(INFINITE);
    return TRUE;
}
