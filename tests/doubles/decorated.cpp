// A TANGLER.DLL that exports its functions only under the stdcall names
// that Visual C++ gives them without a .def file, _SCRAMBLE@8 and
// _UNSCRAMBLE@8 (decorated.def.in), and not under the plain names that the
// program imports.
#include "double_text.h"

extern "C" TanglerText __stdcall DecoratedScramble(TanglerText *t, int32_t *sd) { return Rotated(*t, *sd % 52); }
extern "C" TanglerText __stdcall DecoratedUnscramble(TanglerText *t, int32_t *sd) { return Rotated(*t, -(*sd % 52)); }
