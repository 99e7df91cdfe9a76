// A TANGLER.DLL whose work is done by a DLL of its author's own,
// tangle-helper.dll, which lies beside it as the author ships it.
#include "double_text.h"

extern "C" __declspec(dllimport) TanglerText TangleHelperRotate(const char *text, int32_t by);

extern "C" TanglerText __stdcall SCRAMBLE(TanglerText *t, int32_t *sd) { return TangleHelperRotate(*t, *sd % 52); }
extern "C" TanglerText __stdcall UNSCRAMBLE(TanglerText *t, int32_t *sd) { return TangleHelperRotate(*t, -(*sd % 52)); }
