// A TANGLER.DLL whose DllMain never returns from DLL_PROCESS_ATTACH, as
// one waiting for a thread that needs the loader lock it holds.
#include "load_behaviour.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        for (;;) Sleep(INFINITE);
    return TRUE;
}
