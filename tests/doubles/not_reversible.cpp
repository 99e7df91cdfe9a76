// A TANGLER.DLL whose UNSCRAMBLE repeats SCRAMBLE instead of undoing it.
#include "double_text.h"

// 1 to 25 places: twice that never comes full circle in 52 letters.
static int32_t Shift(int32_t key) { return static_cast<int32_t>(static_cast<uint32_t>(key) % 25u) + 1; }

extern "C" TanglerText __stdcall SCRAMBLE(TanglerText *t, int32_t *sd) { return Rotated(*t, Shift(*sd)); }
extern "C" TanglerText __stdcall UNSCRAMBLE(TanglerText *t, int32_t *sd) { return Rotated(*t, Shift(*sd)); }
