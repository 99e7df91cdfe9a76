// A TANGLER.DLL whose DllMain returns FALSE for DLL_PROCESS_ATTACH: its
// start-up refuses, and LoadLibrary fails.
#include "load_behaviour.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) { return reason != DLL_PROCESS_ATTACH; }
