// A TANGLER.DLL that is within the contract but bends it as far as it goes:
// SCRAMBLE rewrites the caller's key and replaces the caller's text handle
// with an allocation of its own (after freeing the caller's), which the
// caller must then free. The text is reversed and XORed with the low byte of
// the rewritten key; UNSCRAMBLE undoes that with the same key variable.
#include "double_text.h"

extern "C" TanglerText __stdcall SCRAMBLE(TanglerText *t, int32_t *sd) {
    *sd = *sd * 7 + 1000003;
    TanglerText result = Reversed(*t, static_cast<unsigned char>(*sd & 0x1F));
    SysFreeString(reinterpret_cast<BSTR>(*t));
    *t = reinterpret_cast<TanglerText>(SysAllocStringByteLen("left behind", 11));
    return result;
}

extern "C" TanglerText __stdcall UNSCRAMBLE(TanglerText *t, int32_t *sd) {
    return Reversed(*t, static_cast<unsigned char>(*sd & 0x1F));
}
