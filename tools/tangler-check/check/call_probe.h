// The one call into the checked library: it trusts neither the library's
// calling convention nor the registers that the convention says a function
// must leave as it found them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tangler.h"

using TanglerFunction = decltype(&SCRAMBLE);

// A register that the call left changed, which the calling convention
// says the callee preserves; put back before the caller went on.
struct ChangedRegister {
    const char *name;    // "ebx", "xmm6", "the direction flag", ...
    std::string before;  // as hex digits, e.g. "0x0019FF2C"
    std::string after;
};

struct ProbedCall {
    char *result = nullptr;
    // The argument bytes the function took off the stack: 8 for stdcall,
    // which the program uses, 0 for cdecl. 64-bit Windows has one calling
    // convention, so there it is always 8, and a stack pointer that came
    // back changed is named in `changed`.
    unsigned removedBytes = 8;
    std::vector<ChangedRegister> changed;
};

// Calls `function(t, sd)`. Every register that the caller relies on across
// a call (32-bit: ebx, esi, edi, ebp and esp, and the direction flag clear;
// 64-bit: rbx, rbp, rdi, rsi, rsp, r12 to r15 and xmm6 to xmm15, and the
// direction flag clear) is saved before the call and put back after it,
// whatever the function did to it, so the caller's own state is intact.
ProbedCall CallProbed(TanglerFunction function, char **t, std::int32_t *sd);

// "ebx, esi, edi and ebp, the stack pointer and the direction flag" for
// this build's machine: what a PASS line says was preserved.
const char *PreservedRegisterNames();
