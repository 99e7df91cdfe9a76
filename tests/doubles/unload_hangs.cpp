// A TANGLER.DLL whose DllMain never returns from DLL_PROCESS_DETACH when
// FreeLibrary unloads it (but lets the process end).
#include "load_behaviour.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    // `reserved` is null for FreeLibrary, and set when the process ends.
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr)
        for (;;) Sleep(INFINITE);
    return TRUE;
}
