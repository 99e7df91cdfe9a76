// A TANGLER.DLL whose DllMain throws a C++ exception, catches it, and then
// returns FALSE for DLL_PROCESS_ATTACH. On 64-bit Windows a throw is a
// structured exception that the process sees raised; the 32-bit MinGW
// compiler unwinds with DWARF tables and raises none.
#include <stdexcept>

#include "load_behaviour.h"

namespace {

// Out of line, so that the compiler cannot see the throw and the catch
// together and fold them away.
__attribute__((noinline)) void ReadSettings() { throw std::runtime_error("no settings"); }

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    try {
        ReadSettings();
    } catch (const std::exception &) {
        return FALSE;
    }
    return TRUE;
}
