// A TANGLER.DLL that returns its result in a malloc'ed buffer laid out like
// an OLE string (the count before the text, a zero byte after it), which
// SysFreeString cannot free.
#include <cstdlib>

#include "double_text.h"

namespace {

TanglerText Malloced(const char *in, int32_t by) {
    const uint32_t n = TextLength(in);
    auto *block = static_cast<char *>(std::malloc(4 + n + 1));
    if (block == nullptr) return nullptr;
    std::memcpy(block, &n, 4);
    for (uint32_t i = 0; i < n; ++i) block[4 + i] = RotateLetter(in[i], by);
    block[4 + n] = '\0';
    return block + 4;
}

}  // namespace

extern "C" TanglerText __stdcall SCRAMBLE(TanglerText *t, int32_t *sd) { return Malloced(*t, *sd % 52); }
extern "C" TanglerText __stdcall UNSCRAMBLE(TanglerText *t, int32_t *sd) { return Malloced(*t, -(*sd % 52)); }
