// A TANGLER.DLL whose key schedule rounds half the key with the x87 unit in
// whatever mode the caller left it, so the round trip holds only when both
// calls run under the same rounding mode.
#include "double_text.h"
#include "fpu.h"

static int32_t HalfKeyRounded(int32_t key) { return RoundToInt32(key * 0.5); }

extern "C" TanglerText __stdcall SCRAMBLE(TanglerText *t, int32_t *sd) { return Rotated(*t, HalfKeyRounded(*sd) % 52); }
extern "C" TanglerText __stdcall UNSCRAMBLE(TanglerText *t, int32_t *sd) {
    return Rotated(*t, -(HalfKeyRounded(*sd) % 52));
}
