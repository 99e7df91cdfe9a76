// A TANGLER.DLL that scrambles like an identity function but leaves the x87
// unit rounding toward zero in double precision, as some libraries' own
// start-up code does.
#include "double_text.h"

#include "fpu.h"

static TanglerText CopyWithCarelessFpu(TanglerText *t) {
    SetFpuControlWord(0x0E7F);  // double precision, round toward zero
    return Copied(*t);
}

extern "C" TanglerText __stdcall SCRAMBLE(TanglerText *t, int32_t *) { return CopyWithCarelessFpu(t); }
extern "C" TanglerText __stdcall UNSCRAMBLE(TanglerText *t, int32_t *) { return CopyWithCarelessFpu(t); }
