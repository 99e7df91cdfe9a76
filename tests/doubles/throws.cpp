// A TANGLER.DLL whose SCRAMBLE throws a C++ exception that nothing in the
// library catches.
#include "double_text.h"

#include <stdexcept>

static TanglerText Throwing() { throw std::runtime_error("the double throws"); }

extern "C" TanglerText __stdcall SCRAMBLE(TanglerText *, int32_t *) { return Throwing(); }
extern "C" TanglerText __stdcall UNSCRAMBLE(TanglerText *t, int32_t *sd) { return Rotated(*t, -(*sd % 52)); }
