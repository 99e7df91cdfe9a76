// A TANGLER.DLL whose DllMain throws a C++ exception for DLL_PROCESS_ATTACH
// and catches none: the counterpart of dllmain_catches, which catches the
// same throw. A build that cannot catch its own exceptions makes the two
// look alike.
#include <stdexcept>

#include "load_behaviour.h"

namespace {

__attribute__((noinline)) void ReadSettings() { throw std::runtime_error("no settings"); }

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) ReadSettings();
    return TRUE;
}
