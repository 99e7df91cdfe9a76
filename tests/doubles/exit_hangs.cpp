// A TANGLER.DLL whose DllMain never returns from DLL_PROCESS_DETACH when the
// process ends with the library still loaded, as the program ends; unloaded
// by FreeLibrary, it returns at once. Every call is right.
#include "load_behaviour.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    // `reserved` is null for FreeLibrary, and set when the process ends.
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr)
        for (;;) Sleep(INFINITE);
    return TRUE;
}
