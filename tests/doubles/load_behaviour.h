// The calls of the doubles whose DllMain misbehaves: a plain rotation, so
// that everything but the load is fine.
#pragma once

#include "double_text.h"

extern "C" TanglerText __stdcall SCRAMBLE(TanglerText *t, int32_t *sd) { return Rotated(*t, *sd % 52); }
extern "C" TanglerText __stdcall UNSCRAMBLE(TanglerText *t, int32_t *sd) { return Rotated(*t, -(*sd % 52)); }
