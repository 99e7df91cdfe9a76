// A TANGLER.DLL that writes where it has no business, as a wild pointer
// does: on its first SCRAMBLE it fills the start of every small writable
// mapped view of the process with 0x7F bytes, and returns a right result.
#include "double_text.h"

static void Scribble() {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    auto *at = static_cast<char *>(system.lpMinimumApplicationAddress);
    MEMORY_BASIC_INFORMATION region;
    while (at < system.lpMaximumApplicationAddress && VirtualQuery(at, &region, sizeof region) != 0) {
        if (region.State == MEM_COMMIT && region.Type == MEM_MAPPED && region.Protect == PAGE_READWRITE &&
            region.RegionSize <= 4096)
            std::memset(region.BaseAddress, 0x7F, 16);
        at = static_cast<char *>(region.BaseAddress) + region.RegionSize;
    }
}

extern "C" TanglerText __stdcall SCRAMBLE(TanglerText *t, int32_t *sd) {
    static bool done = false;
    if (!done) {
        done = true;
        Scribble();
    }
    return Rotated(*t, *sd % 52);
}
extern "C" TanglerText __stdcall UNSCRAMBLE(TanglerText *t, int32_t *sd) { return Rotated(*t, -(*sd % 52)); }
