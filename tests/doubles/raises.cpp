// A TANGLER.DLL whose SCRAMBLE raises a structured exception of its own
// (code 0xE0000051) that nothing catches.
#include "double_text.h"

extern "C" TanglerText __stdcall SCRAMBLE(TanglerText *, int32_t *) {
    RaiseException(0xE0000051, 0, 0, nullptr);
    return nullptr;
}
extern "C" TanglerText __stdcall UNSCRAMBLE(TanglerText *t, int32_t *sd) { return Rotated(*t, -(*sd % 52)); }
