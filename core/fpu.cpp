// The x87 unit is reached with GNU-style inline assembly, which GCC and
// Clang both take; these three functions are the only place that does.
//
// The C runtime's _control87 and _controlfp do not do the same: they take
// and return the runtime's own encoding of the word, not the word itself;
// _controlfp leaves the denormal mask alone; on 32-bit x86 the runtime may
// set the SSE unit's MXCSR along with the x87 word, and on 64-bit Windows
// they set the MXCSR only and leave the x87 word as it is. The program sets
// and checks the exact x87 word, and nothing else.
#include "fpu.h"

#if !defined(__GNUC__) || !(defined(__i386__) || defined(__x86_64__))
#error "the x87 control word needs GNU-style inline assembly on x86 (GCC or Clang)"
#endif

std::uint16_t GetFpuControlWord() {
    std::uint16_t word;
    __asm__ __volatile__("fnstcw %0" : "=m"(word));
    return word;
}

void SetFpuControlWord(std::uint16_t word) { __asm__ __volatile__("fldcw %0" : : "m"(word)); }

std::int32_t RoundToInt32(double value) {
    std::int32_t result;
    // fistp rounds by the control word, unlike a C++ cast, which truncates.
    __asm__ __volatile__("fistpl %0" : "=m"(result) : "t"(value) : "st");
    return result;
}
