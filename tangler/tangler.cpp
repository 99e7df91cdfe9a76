// The reference TANGLER.DLL.
//
// Each byte moves inside its own class by a keyed offset: letters stay
// letters (a-z and A-Z form one class of 52), digits stay digits, and every
// other byte value stays among the 194 others. The offsets come from a
// xorshift32 stream seeded from the whole 32-bit key, so the result is
// length-preserving, reversible for any bytes, linear in time, and keys one
// apart give unrelated results. The key itself is left as it is.
#include "tangler.h"

#include <windows.h>
#include <oleauto.h>

#include <cstring>

namespace {

enum : unsigned char { kLetters, kDigits, kOthers, kClassCount };

struct ClassTables {
    unsigned char classOf[256];
    unsigned char rankOf[256];                // position inside its class
    unsigned char members[kClassCount][256];  // rank -> byte value
    unsigned int size[kClassCount];
};

constexpr unsigned char ClassFor(unsigned b) {
    return ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')) ? kLetters : (b >= '0' && b <= '9') ? kDigits : kOthers;
}

constexpr ClassTables MakeTables() {
    ClassTables t{};
    // Letters are ranked a-z then A-Z, so the alphabet reads in order.
    const char *order = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (unsigned i = 0; order[i] != 0; ++i) {
        const auto b = static_cast<unsigned char>(order[i]);
        const unsigned char c = ClassFor(b);
        t.classOf[b] = c;
        t.rankOf[b] = static_cast<unsigned char>(t.size[c]);
        t.members[c][t.size[c]++] = b;
    }
    for (unsigned b = 0; b < 256; ++b) {
        if (ClassFor(b) != kOthers) continue;
        t.classOf[b] = kOthers;
        t.rankOf[b] = static_cast<unsigned char>(t.size[kOthers]);
        t.members[kOthers][t.size[kOthers]++] = static_cast<unsigned char>(b);
    }
    return t;
}

constexpr ClassTables kTables = MakeTables();
static_assert(kTables.size[kLetters] == 52 && kTables.size[kDigits] == 10 && kTables.size[kOthers] == 194);

uint32_t SeedFromKey(int32_t key) {
    // murmur3's finaliser: every key bit reaches every seed bit.
    uint32_t h = static_cast<uint32_t>(key) ^ 0x9E3779B9u;
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h != 0 ? h : 0x6D2B79F5u;  // xorshift32 must not start at 0
}

uint32_t Length(const char *text) {
    uint32_t n = 0;
    if (text != nullptr) std::memcpy(&n, text - sizeof n, sizeof n);
    return n;
}

TanglerText Transform(const TanglerText *t, const int32_t *sd, bool forward) {
    if (t == nullptr || sd == nullptr) return nullptr;
    const char *in = *t;
    const uint32_t n = Length(in);
    if (n == 0) return nullptr;

    // A null source asks OLE for n bytes plus the terminator, not filled in.
    char *out = reinterpret_cast<char *>(SysAllocStringByteLen(nullptr, n));
    if (out == nullptr) return nullptr;

    uint32_t x = SeedFromKey(*sd);
    for (uint32_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const auto b = static_cast<unsigned char>(in[i]);
        const unsigned c = kTables.classOf[b];
        const unsigned size = kTables.size[c];
        // Scales x into [0, size) without a division.
        const unsigned offset = static_cast<unsigned>((static_cast<uint64_t>(x) * size) >> 32);
        // Going back by offset is going forward by size - offset. The wrap is
        // a mask, not a branch: the reverse direction wraps at random and a
        // mispredicted branch per byte halved its speed.
        unsigned rank = kTables.rankOf[b] + (forward ? offset : size - offset);
        rank -= size & (0u - static_cast<unsigned>(rank >= size));
        out[i] = static_cast<char>(kTables.members[c][rank]);
    }
    return out;
}

}  // namespace

extern "C" TANGLER_API TanglerText __stdcall SCRAMBLE(TanglerText *t, int32_t *sd) { return Transform(t, sd, true); }

extern "C" TANGLER_API TanglerText __stdcall UNSCRAMBLE(TanglerText *t, int32_t *sd) { return Transform(t, sd, false); }
