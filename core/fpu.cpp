#include "fpu.h"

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
