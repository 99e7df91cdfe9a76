// A TANGLER.DLL whose scrambled text holds a mnemonic "&" and a doubled
// "&&", as no letter-keeping library's would: SCRAMBLE puts kMark before the
// text, UNSCRAMBLE takes it off again. A label without SS_NOPREFIX shows
// the "&" as an underline under the next letter and the "&&" as one "&".
#include "double_text.h"

namespace {

constexpr char kMark[] = "Ti&ed && ";
constexpr uint32_t kMarkLength = sizeof kMark - 1;

TanglerText Joined(const char *in) {
    const uint32_t n = TextLength(in);
    char *out = NewText(kMarkLength + n);
    if (out == nullptr) return nullptr;
    std::memcpy(out, kMark, kMarkLength);
    if (n != 0) std::memcpy(out + kMarkLength, in, n);
    return out;
}

TanglerText Unmarked(const char *in) {
    const uint32_t n = TextLength(in);
    if (n < kMarkLength || std::memcmp(in, kMark, kMarkLength) != 0) return Copied(in);
    if (n == kMarkLength) return nullptr;
    return reinterpret_cast<TanglerText>(SysAllocStringByteLen(in + kMarkLength, n - kMarkLength));
}

}  // namespace

extern "C" TanglerText __stdcall SCRAMBLE(TanglerText *t, int32_t *) { return Joined(*t); }
extern "C" TanglerText __stdcall UNSCRAMBLE(TanglerText *t, int32_t *) { return Unmarked(*t); }
