// A TANGLER.DLL that frees the caller's text twice itself, then clears t:
// the second free is a double free inside the library, and what t holds
// afterwards is fine.
#include "double_text.h"

static TanglerText RotatedAndFreedTwice(TanglerText *t, int32_t by) {
    TanglerText result = Rotated(*t, by);
    SysFreeString(reinterpret_cast<BSTR>(*t));
    SysFreeString(reinterpret_cast<BSTR>(*t));
    *t = nullptr;
    return result;
}

extern "C" TanglerText __stdcall SCRAMBLE(TanglerText *t, int32_t *sd) { return RotatedAndFreedTwice(t, *sd % 52); }
extern "C" TanglerText __stdcall UNSCRAMBLE(TanglerText *t, int32_t *sd) {
    return RotatedAndFreedTwice(t, -(*sd % 52));
}
