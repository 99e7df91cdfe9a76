// A TANGLER.DLL within the contract whose scrambled sample shows oddly:
// depending on the key, the first byte becomes "&", a zero byte or a
// control character (for a text starting with "a").
#include "double_text.h"

static TanglerText FirstByteFlipped(const char *in, int32_t key) {
    static const unsigned char kMasks[4] = {'a' ^ '&', 'a' ^ 0, 'a' ^ 7, 0};
    const uint32_t n = TextLength(in);
    if (n == 0) return nullptr;
    char *out = NewText(n);
    if (out == nullptr) return nullptr;
    std::memcpy(out, in, n);
    out[0] = static_cast<char>(out[0] ^ kMasks[static_cast<uint32_t>(key) % 4]);
    return out;
}

extern "C" TanglerText __stdcall SCRAMBLE(TanglerText *t, int32_t *sd) { return FirstByteFlipped(*t, *sd); }
extern "C" TanglerText __stdcall UNSCRAMBLE(TanglerText *t, int32_t *sd) { return FirstByteFlipped(*t, *sd); }
