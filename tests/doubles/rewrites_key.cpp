// A TANGLER.DLL that is within the contract but bends it as far as it goes:
// SCRAMBLE rewrites the caller's key and replaces the caller's text handle
// with an allocation of its own (after freeing the caller's), which the
// caller must then free. The text is reversed and XORed with the low byte of
// the rewritten key; UNSCRAMBLE undoes that with the same key variable.
#include <tangler.h>
#include <windows.h>
#include <oleauto.h>

#include <cstring>

namespace {

uint32_t Length(const char *t) {
    uint32_t n = 0;
    if (t != nullptr) std::memcpy(&n, t - 4, 4);
    return n;
}

TanglerText Reversed(const char *in, unsigned char mask) {
    const uint32_t n = Length(in);
    if (n == 0) return nullptr;
    char *out = reinterpret_cast<char *>(SysAllocStringByteLen(nullptr, n));
    if (out == nullptr) return nullptr;
    for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<char>(in[n - 1 - i] ^ mask);
    return out;
}

}  // namespace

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
