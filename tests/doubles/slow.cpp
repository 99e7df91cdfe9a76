// A TANGLER.DLL that is slow but correct: each call takes 150 ms, so a check
// of a few dozen calls takes seconds, while no single call comes near a
// hang bound of a second.
#include "double_text.h"

extern "C" TanglerText __stdcall SCRAMBLE(TanglerText *t, int32_t *sd) {
    Sleep(150);
    return Rotated(*t, *sd % 52);
}
extern "C" TanglerText __stdcall UNSCRAMBLE(TanglerText *t, int32_t *sd) {
    Sleep(150);
    return Rotated(*t, -(*sd % 52));
}
