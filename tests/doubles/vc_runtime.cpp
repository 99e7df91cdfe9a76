// A TANGLER.DLL built the way Visual C++ builds by default: against the
// Visual C++ runtime's DLL, vcruntime140.dll, which Windows does not ship
// (an import library made from vc_runtime.def; Wine has a builtin copy, so
// it loads here). Every call is right.
#include "double_text.h"

extern "C" void __cdecl __std_type_info_destroy_list(void *list);

// Taken, never called: the import is what the test is about.
void (*volatile g_fromTheRuntime)(void *) = __std_type_info_destroy_list;

extern "C" TanglerText __stdcall SCRAMBLE(TanglerText *t, int32_t *sd) { return Rotated(*t, *sd % 52); }
extern "C" TanglerText __stdcall UNSCRAMBLE(TanglerText *t, int32_t *sd) { return Rotated(*t, -(*sd % 52)); }
