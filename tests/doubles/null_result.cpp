// A TANGLER.DLL that returns the null handle from both calls.
#include <tangler.h>

extern "C" TanglerText __stdcall SCRAMBLE(TanglerText *, int32_t *) { return nullptr; }
extern "C" TanglerText __stdcall UNSCRAMBLE(TanglerText *, int32_t *) { return nullptr; }
