// A TANGLER.DLL that scrambles the caller's text in place and returns the
// caller's own handle, which it leaves in t as well.
#include "double_text.h"

static TanglerText InPlace(TanglerText *t, int32_t by) {
    const uint32_t n = TextLength(*t);
    for (uint32_t i = 0; i < n; ++i) (*t)[i] = RotateLetter((*t)[i], by);
    return *t;
}

extern "C" TanglerText __stdcall SCRAMBLE(TanglerText *t, int32_t *sd) { return InPlace(t, *sd % 52); }
extern "C" TanglerText __stdcall UNSCRAMBLE(TanglerText *t, int32_t *sd) { return InPlace(t, -(*sd % 52)); }
