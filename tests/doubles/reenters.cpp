// A TANGLER.DLL that, like a library showing a message box, lets the
// caller's code run again in the middle of a call: it calls a hook the test
// sets through the extra export SetReentryHook, then returns a copy.
#include <tangler.h>
#include <windows.h>
#include <oleauto.h>

#include <cstring>

namespace {
void (*g_hook)() = nullptr;

TanglerText CopyAfterHook(TanglerText *t) {
    if (g_hook != nullptr) g_hook();
    uint32_t n = 0;
    if (*t != nullptr) std::memcpy(&n, *t - 4, 4);
    return n == 0 ? nullptr : reinterpret_cast<TanglerText>(SysAllocStringByteLen(*t, n));
}
}  // namespace

extern "C" __declspec(dllexport) void SetReentryHook(void (*hook)()) { g_hook = hook; }
extern "C" TanglerText __stdcall SCRAMBLE(TanglerText *t, int32_t *) { return CopyAfterHook(t); }
extern "C" TanglerText __stdcall UNSCRAMBLE(TanglerText *t, int32_t *) { return CopyAfterHook(t); }
