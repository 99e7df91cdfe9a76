// Speed of the reference TANGLER.DLL, called as the program calls it:
// through the import library, with the text and the key by reference, and
// the result freed with SysFreeString by the caller. Prints "key value"
// lines for the benchmark table.
#include <tangler.h>
#include <windows.h>
#include <oleauto.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "clock.h"
#include "sample_text.h"

namespace {

double NowNs() { return NowUs() * 1e3; }

using Call = TanglerText(__stdcall *)(TanglerText *, int32_t *);

TanglerText Make(const char *bytes, UINT n) { return reinterpret_cast<TanglerText>(SysAllocStringByteLen(bytes, n)); }
void Free(TanglerText t) { SysFreeString(reinterpret_cast<BSTR>(t)); }
UINT Length(TanglerText t) { return t != nullptr ? SysStringByteLen(reinterpret_cast<BSTR>(t)) : 0; }

bool Same(TanglerText a, TanglerText b) { return Length(a) == Length(b) && std::memcmp(a, b, Length(a)) == 0; }

// Nanoseconds per call of one batch of `calls`; the median of five batches.
double MedianNsPerCall(Call call, TanglerText text, int calls) {
    int32_t key = 43210;
    std::vector<double> batches;
    for (int batch = 0; batch < 5; ++batch) {
        const double t = NowNs();
        for (int i = 0; i < calls; ++i) Free(call(&text, &key));
        batches.push_back((NowNs() - t) / calls);
    }
    std::sort(batches.begin(), batches.end());
    return batches[2];
}

double NsPerCall(Call call, TanglerText text) { return MedianNsPerCall(call, text, 100000); }

// Decimal megabytes per second through one direction at 1 MiB.
double MegabytesPerSecond(Call call, TanglerText text) { return Length(text) / MedianNsPerCall(call, text, 20) * 1e3; }

// Microseconds that a 1 MiB call spends on its result before the library
// does any work: a fresh OLE string of n bytes, every byte written once, and
// freed by the caller. Blocks this large come from fresh pages on every
// call, so this is the price of the kernel's page faults; the median of five
// batches of 20.
double ResultFloorUs(UINT n) {
    std::vector<double> batches;
    for (int batch = 0; batch < 5; ++batch) {
        const double t = NowNs();
        for (int i = 0; i < 20; ++i) {
            BSTR s = SysAllocStringByteLen(nullptr, n);
            if (s != nullptr) std::memset(s, 0x55, n);
            SysFreeString(s);
        }
        batches.push_back((NowNs() - t) / 20 / 1e3);
    }
    std::sort(batches.begin(), batches.end());
    return batches[2];
}

}  // namespace

int main() {
    TanglerText sample = Make(SampleText.Bytes, SampleText.Count);

    // Every byte value, in a fixed pseudo-random order.
    std::vector<char> bytes(1u << 20);
    uint32_t x = 2463534242u;
    for (char &b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<char>(x >> 24);
    }
    TanglerText big = Make(bytes.data(), static_cast<UINT>(bytes.size()));

    // Round trips first: the timings mean nothing if they fail.
    bool ok = true;
    for (TanglerText original : {sample, big}) {
        for (int32_t key : {0, 1, -1, 43210, 86399, INT32_MIN, INT32_MAX}) {
            int32_t k = key;
            TanglerText scrambled = SCRAMBLE(&original, &k);
            TanglerText back = UNSCRAMBLE(&scrambled, &k);
            ok = ok && k == key && Same(back, original) && !Same(scrambled, original);
            Free(scrambled);
            Free(back);
        }
    }

    int32_t key = 43210;
    TanglerText bigScrambled = SCRAMBLE(&big, &key);

    std::printf("lib.build %s\n", sizeof(void *) == 8 ? "64-bit" : "32-bit");
    std::printf("lib.roundtrip_ok %d\n", ok ? 1 : 0);
    std::printf("lib.scramble_ns_52 %.1f\n", NsPerCall(SCRAMBLE, sample));
    TanglerText sampleScrambled = SCRAMBLE(&sample, &key);
    std::printf("lib.unscramble_ns_52 %.1f\n", NsPerCall(UNSCRAMBLE, sampleScrambled));
    std::printf("lib.scramble_mbps %.0f\n", MegabytesPerSecond(SCRAMBLE, big));
    std::printf("lib.unscramble_mbps %.0f\n", MegabytesPerSecond(UNSCRAMBLE, bigScrambled));
    const double floorUs = ResultFloorUs(Length(big));
    std::printf("lib.result_floor_us %.0f\n", floorUs);
    std::printf("lib.result_floor_mbps %.0f\n", Length(big) / floorUs);
    Free(sample);
    Free(sampleScrambled);
    Free(big);
    Free(bigScrambled);
    return ok ? 0 : 1;
}
