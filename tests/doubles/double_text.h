// What the TANGLER.DLL doubles share: the byte-string layout, copies and
// reversals, and a reversible letter rotation that keeps letters letters.
#pragma once

#include <tangler.h>
#include <windows.h>
#include <oleauto.h>

#include <cstring>

inline uint32_t TextLength(const char *text) {
    uint32_t n = 0;
    if (text != nullptr) std::memcpy(&n, text - 4, 4);
    return n;
}

inline char *NewText(uint32_t n) { return reinterpret_cast<char *>(SysAllocStringByteLen(nullptr, n)); }

// Moves a letter `by` places along a-z A-Z (52 letters, wrapping); other
// bytes stay.
inline char RotateLetter(char c, int32_t by) {
    int rank;
    if (c >= 'a' && c <= 'z')
        rank = c - 'a';
    else if (c >= 'A' && c <= 'Z')
        rank = 26 + (c - 'A');
    else
        return c;
    rank = ((rank + by) % 52 + 52) % 52;
    return static_cast<char>(rank < 26 ? 'a' + rank : 'A' + rank - 26);
}

// A new text holding `in` rotated by `by`; null for the empty text.
inline TanglerText Rotated(const char *in, int32_t by) {
    const uint32_t n = TextLength(in);
    if (n == 0) return nullptr;
    char *out = NewText(n);
    if (out == nullptr) return nullptr;
    for (uint32_t i = 0; i < n; ++i) out[i] = RotateLetter(in[i], by);
    return out;
}

// A new text holding the bytes of `in`; null for the empty text.
inline TanglerText Copied(const char *in) {
    const uint32_t n = TextLength(in);
    return n == 0 ? nullptr : reinterpret_cast<TanglerText>(SysAllocStringByteLen(in, n));
}

// A new text holding `in` backwards, each byte XORed with `mask`; null for
// the empty text.
inline TanglerText Reversed(const char *in, unsigned char mask = 0) {
    const uint32_t n = TextLength(in);
    if (n == 0) return nullptr;
    char *out = NewText(n);
    if (out == nullptr) return nullptr;
    for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<char>(in[n - 1 - i] ^ mask);
    return out;
}
