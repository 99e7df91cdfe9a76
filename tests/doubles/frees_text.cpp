// A TANGLER.DLL that frees the caller's text once it has scrambled it, and
// leaves the freed handle in t: the caller frees that handle once more.
#include "double_text.h"

static TanglerText RotatedAndFreed(TanglerText *t, int32_t by) {
    TanglerText result = Rotated(*t, by);
    SysFreeString(reinterpret_cast<BSTR>(*t));
    return result;
}

extern "C" TanglerText __stdcall SCRAMBLE(TanglerText *t, int32_t *sd) { return RotatedAndFreed(t, *sd % 52); }
extern "C" TanglerText __stdcall UNSCRAMBLE(TanglerText *t, int32_t *sd) { return RotatedAndFreed(t, -(*sd % 52)); }
