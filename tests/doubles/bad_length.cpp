// A TANGLER.DLL that writes the length prefix of its result as twice the
// byte count, as if the text were UTF-16, past the end of its allocation.
#include "double_text.h"

static TanglerText WithDoubledCount(TanglerText out) {
    const uint32_t doubled = TextLength(out) * 2;
    if (out != nullptr) std::memcpy(out - 4, &doubled, 4);
    return out;
}

extern "C" TanglerText __stdcall SCRAMBLE(TanglerText *t, int32_t *sd) {
    return WithDoubledCount(Rotated(*t, *sd % 52));
}
extern "C" TanglerText __stdcall UNSCRAMBLE(TanglerText *t, int32_t *sd) {
    return WithDoubledCount(Rotated(*t, -(*sd % 52)));
}
