// A TANGLER.DLL whose SCRAMBLE calls abort(), as a failed assert() does.
#include "double_text.h"

#include <cstdlib>

extern "C" TanglerText __stdcall SCRAMBLE(TanglerText *, int32_t *) { std::abort(); }
extern "C" TanglerText __stdcall UNSCRAMBLE(TanglerText *t, int32_t *sd) { return Rotated(*t, -(*sd % 52)); }
