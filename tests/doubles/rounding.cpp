// A TANGLER.DLL whose key schedule rounds half the key with the x87 unit in
// whatever mode the caller left it, so the round trip holds only when both
// calls run under the same rounding mode.
#include "double_text.h"

static int32_t HalfKeyRounded(int32_t key) {
    const double half = key * 0.5;
    int32_t rounded;
    __asm__ __volatile__("fistpl %0" : "=m"(rounded) : "t"(half) : "st");
    return rounded;
}

extern "C" TanglerText __stdcall SCRAMBLE(TanglerText *t, int32_t *sd) {
    return Rotated(*t, HalfKeyRounded(*sd) % 52);
}
extern "C" TanglerText __stdcall UNSCRAMBLE(TanglerText *t, int32_t *sd) {
    return Rotated(*t, -(HalfKeyRounded(*sd) % 52));
}
