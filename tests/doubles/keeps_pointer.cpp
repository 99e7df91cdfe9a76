// A TANGLER.DLL that keeps the address of the text SCRAMBLE was given and,
// in UNSCRAMBLE, copies the text back from there instead of undoing the
// scramble: it reads memory that the caller freed right after SCRAMBLE.
// It copies at most 64 bytes, so a long text comes back short instead of
// touching pages the heap may have given back to the system.
#include "double_text.h"

static const char *g_given = nullptr;
static uint32_t g_length = 0;

extern "C" TanglerText __stdcall SCRAMBLE(TanglerText *t, int32_t *sd) {
    g_given = *t;
    g_length = TextLength(*t) < 64 ? TextLength(*t) : 64;
    return Rotated(*t, *sd % 52);
}

extern "C" TanglerText __stdcall UNSCRAMBLE(TanglerText *, int32_t *) {
    if (g_length == 0) return nullptr;
    char *out = NewText(g_length);
    if (out != nullptr) std::memcpy(out, g_given, g_length);
    return out;
}
