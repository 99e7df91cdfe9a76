// A TANGLER.DLL that keeps a 1 KiB block, written to, on every call, as a
// library with a cache that is never emptied.
#include "double_text.h"

#include <cstdlib>

// Chained from a global, so that the compiler cannot drop the blocks as
// unused.
static void *g_kept = nullptr;

static TanglerText Keeping(TanglerText *t, int32_t by) {
    void *kept = std::malloc(1024);
    if (kept != nullptr) {
        std::memset(kept, 0x5A, 1024);
        std::memcpy(kept, &g_kept, sizeof g_kept);
        g_kept = kept;
    }
    return Rotated(*t, by);
}

extern "C" TanglerText __stdcall SCRAMBLE(TanglerText *t, int32_t *sd) { return Keeping(t, *sd % 52); }
extern "C" TanglerText __stdcall UNSCRAMBLE(TanglerText *t, int32_t *sd) { return Keeping(t, -(*sd % 52)); }
