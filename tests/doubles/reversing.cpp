// A TANGLER.DLL that reverses the bytes, so that UNSCRAMBLE(SCRAMBLE(x)) is
// x whatever the key, and that also exercises the second way a library can
// hand the caller a string: SCRAMBLE frees the caller's text and puts a
// string of its own into *t, which the caller must then free. Built with the
// ledger (ledger.cpp).
#include "double_text.h"

extern "C" TanglerText __stdcall SCRAMBLE(TanglerText *t, int32_t *) {
    TanglerText result = Reversed(*t);
    if (*t != nullptr) {
        SysFreeString(reinterpret_cast<BSTR>(*t));
        *t = reinterpret_cast<TanglerText>(SysAllocStringByteLen("handed back", 11));
    }
    return result;
}

extern "C" TanglerText __stdcall UNSCRAMBLE(TanglerText *t, int32_t *) { return Reversed(*t); }
