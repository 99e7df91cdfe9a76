// A TANGLER.DLL whose SCRAMBLE and UNSCRAMBLE never return, as a library
// stuck in an endless loop or waiting on something that never comes.
#include "double_text.h"

static TanglerText Forever() {
    for (;;) Sleep(INFINITE);
}

extern "C" TanglerText __stdcall SCRAMBLE(TanglerText *, int32_t *) { return Forever(); }
extern "C" TanglerText __stdcall UNSCRAMBLE(TanglerText *, int32_t *) { return Forever(); }
