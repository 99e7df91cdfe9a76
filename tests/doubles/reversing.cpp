// A TANGLER.DLL that reverses the bytes, so that UNSCRAMBLE(SCRAMBLE(x)) is
// x whatever the key, and that also exercises the second way a library can
// hand the caller a string: SCRAMBLE frees the caller's text and puts a
// string of its own into *t, which the caller must then free. Built with the
// ledger (ledger.cpp).
#include <tangler.h>
#include <windows.h>
#include <oleauto.h>

#include <cstring>

namespace {

TanglerText Reversed(const char *in) {
    uint32_t n = 0;
    if (in != nullptr) std::memcpy(&n, in - 4, 4);
    if (n == 0) return nullptr;
    char *out = reinterpret_cast<char *>(SysAllocStringByteLen(nullptr, n));
    if (out == nullptr) return nullptr;
    for (uint32_t i = 0; i < n; ++i) out[i] = in[n - 1 - i];
    return out;
}

}  // namespace

extern "C" TanglerText __stdcall SCRAMBLE(TanglerText *t, int32_t *) {
    TanglerText result = Reversed(*t);
    if (*t != nullptr) {
        SysFreeString(reinterpret_cast<BSTR>(*t));
        *t = reinterpret_cast<TanglerText>(SysAllocStringByteLen("handed back", 11));
    }
    return result;
}

extern "C" TanglerText __stdcall UNSCRAMBLE(TanglerText *t, int32_t *) { return Reversed(*t); }
