#include "call_probe.h"

#if defined(__i386__) && !defined(__GNUC__)
#error "the 32-bit calling-convention probe needs GNU-style inline assembly (GCC or Clang)"
#endif

char *CallCountingArguments(TanglerFunction function, char **t, std::int32_t *sd, unsigned &removed) {
#if defined(__i386__)
    char *result;
    unsigned leftOnStack;
    // The stack pointer is put back from esi, which every x86 convention
    // preserves, so a function of another convention cannot unbalance the
    // caller. The inputs are all read before the call, so they may share
    // eax and ecx with the outputs; esi and edx are declared clobbered.
    __asm__ __volatile__(
        "movl %%esp, %%esi\n\t"
        "pushl %[sd]\n\t"
        "pushl %[t]\n\t"
        "call *%[function]\n\t"
        "movl %%esi, %%ecx\n\t"
        "subl %%esp, %%ecx\n\t"
        "movl %%esi, %%esp"
        : "=a"(result), "=c"(leftOnStack)
        : [function] "r"(function), [t] "r"(t), [sd] "r"(sd)
        : "esi", "edx", "memory", "cc");
    removed = 8 - leftOnStack;
    return result;
#else
    removed = 8;
    return function(t, sd);
#endif
}
