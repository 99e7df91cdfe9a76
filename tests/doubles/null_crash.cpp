// A TANGLER.DLL that reads the length prefix without looking for the null
// handle, so the empty text makes it read just below address 0.
#include "double_text.h"

#include <cstdint>

static uint32_t CarelessLength(const char *text) {
    return *reinterpret_cast<const volatile uint32_t *>(reinterpret_cast<uintptr_t>(text) - 4);
}

static TanglerText Scrambled(const char *in, int32_t by) {
    const uint32_t n = CarelessLength(in);
    char *out = NewText(n);
    if (out == nullptr) return nullptr;
    for (uint32_t i = 0; i < n; ++i) out[i] = RotateLetter(in[i], by);
    return out;
}

extern "C" TanglerText __stdcall SCRAMBLE(TanglerText *t, int32_t *sd) { return Scrambled(*t, *sd % 52); }
extern "C" TanglerText __stdcall UNSCRAMBLE(TanglerText *t, int32_t *sd) { return Scrambled(*t, -(*sd % 52)); }
