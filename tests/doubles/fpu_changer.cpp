// A TANGLER.DLL that scrambles like an identity function but leaves the x87
// unit rounding toward zero in double precision, as some libraries' own
// start-up code does.
#include <tangler.h>
#include <windows.h>
#include <oleauto.h>

#include <cstring>

#include "fpu.h"

static TanglerText CopyWithCarelessFpu(TanglerText *t) {
    SetFpuControlWord(0x0E7F);  // double precision, round toward zero
    uint32_t n = 0;
    if (*t != nullptr) std::memcpy(&n, *t - 4, 4);
    if (n == 0) return nullptr;
    return reinterpret_cast<TanglerText>(SysAllocStringByteLen(*t, n));
}

extern "C" TanglerText __stdcall SCRAMBLE(TanglerText *t, int32_t *) { return CopyWithCarelessFpu(t); }
extern "C" TanglerText __stdcall UNSCRAMBLE(TanglerText *t, int32_t *) { return CopyWithCarelessFpu(t); }
