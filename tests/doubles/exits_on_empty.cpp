// A TANGLER.DLL that ends the whole process, with exit code 2, when SCRAMBLE
// is given the empty text, as a library that gives up on an input it does
// not expect might.
#include "double_text.h"

extern "C" TanglerText __stdcall SCRAMBLE(TanglerText *t, int32_t *sd) {
    if (*t == nullptr) ExitProcess(2);
    return Rotated(*t, *sd % 52);
}

extern "C" TanglerText __stdcall UNSCRAMBLE(TanglerText *t, int32_t *sd) { return Rotated(*t, -(*sd % 52)); }
