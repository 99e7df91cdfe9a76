// tangle-helper.dll: the helper that the ships_helper double imports, laid
// beside it.
#include "double_text.h"

extern "C" __declspec(dllexport) TanglerText TangleHelperRotate(const char *text, int32_t by) {
    return Rotated(text, by);
}
