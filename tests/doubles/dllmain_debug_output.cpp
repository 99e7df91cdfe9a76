// A TANGLER.DLL whose DllMain writes to the debugger and then returns FALSE
// for DLL_PROCESS_ATTACH. OutputDebugString raises an exception and handles
// it itself (that is how a debugger hears of it): the load fails because
// DllMain refused, not because of that exception.
#include "load_behaviour.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    OutputDebugStringA("TANGLER.DLL: cannot find my settings, refusing to load\n");
    return FALSE;
}
