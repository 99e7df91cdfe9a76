// A TANGLER.DLL whose DllMain ends the whole process, with exit code 4, as
// it is loaded.
#include "load_behaviour.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) ExitProcess(4);
    return TRUE;
}
