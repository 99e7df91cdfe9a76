// A TANGLER.DLL that, like a library showing a message box, lets the
// caller's code run again in the middle of a call: it calls a hook the test
// sets through the extra export SetReentryHook, then returns a copy.
#include "double_text.h"

namespace {
void (*g_hook)() = nullptr;

TanglerText CopyAfterHook(TanglerText *t) {
    if (g_hook != nullptr) g_hook();
    return Copied(*t);
}
}  // namespace

extern "C" __declspec(dllexport) void SetReentryHook(void (*hook)()) { g_hook = hook; }
extern "C" TanglerText __stdcall SCRAMBLE(TanglerText *t, int32_t *) { return CopyAfterHook(t); }
extern "C" TanglerText __stdcall UNSCRAMBLE(TanglerText *t, int32_t *) { return CopyAfterHook(t); }
