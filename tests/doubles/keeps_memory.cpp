// A TANGLER.DLL that commits 128 MiB on its first call, as a cache that is
// never emptied, and keeps it: nothing grows after that call, but the
// program would hold it for as long as it runs. Every call is right.
#include "double_text.h"

static void KeepMemory() {
    static void *kept = VirtualAlloc(nullptr, 128u << 20, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    (void)kept;
}

extern "C" TanglerText __stdcall SCRAMBLE(TanglerText *t, int32_t *sd) {
    KeepMemory();
    return Rotated(*t, *sd % 52);
}
extern "C" TanglerText __stdcall UNSCRAMBLE(TanglerText *t, int32_t *sd) { return Rotated(*t, -(*sd % 52)); }
