// A TANGLER.DLL that imports a function from tangle-absent.dll, a DLL that
// is never built or shipped, so Windows cannot load it.
#include "double_text.h"

extern "C" int TangleAbsentFunction();

extern "C" TanglerText __stdcall SCRAMBLE(TanglerText *t, int32_t *sd) {
    return Rotated(*t, (*sd + TangleAbsentFunction()) % 52);
}
extern "C" TanglerText __stdcall UNSCRAMBLE(TanglerText *t, int32_t *sd) { return Rotated(*t, -(*sd % 52)); }
