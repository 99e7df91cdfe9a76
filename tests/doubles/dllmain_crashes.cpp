// A TANGLER.DLL whose DllMain writes through a null pointer as it is
// loaded.
#include "load_behaviour.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) *static_cast<volatile int *>(nullptr) = 1;
    return TRUE;
}
