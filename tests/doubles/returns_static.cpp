// A TANGLER.DLL that returns a static buffer of its own, with a count of
// 16 MiB before it, instead of a new OLE string: the count reaches far past
// the buffer and the DLL's image.
#include "double_text.h"

namespace {

struct Counted {
    uint32_t count = 16u << 20;
    char text[64] = "not an OLE string";
};
Counted g_result;

}  // namespace

extern "C" TanglerText __stdcall SCRAMBLE(TanglerText *, int32_t *) { return g_result.text; }
extern "C" TanglerText __stdcall UNSCRAMBLE(TanglerText *, int32_t *) { return g_result.text; }
