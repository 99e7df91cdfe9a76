// A TANGLER.DLL that, when the process ends with the library still loaded,
// ends it itself from DLL_PROCESS_DETACH with exit code 7; unloaded by
// FreeLibrary, it does nothing. Every call is right.
#include "load_behaviour.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr) TerminateProcess(GetCurrentProcess(), 7);
    return TRUE;
}
