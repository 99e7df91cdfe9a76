#include "call_probe.h"

#include <cstddef>
#include <cstring>

#include "text_format.h"

#if !defined(__GNUC__)
#error "the call probe needs GNU-style inline assembly (GCC or Clang)"
#endif

namespace {

// The registers before and after the call, in static storage: the probe
// reaches them by their absolute (32-bit) or instruction-relative (64-bit)
// address, never through a register or the stack, which the library may
// have changed. The names given with asm() are the assembler's own, so
// the code below can name them on either machine. One thread calls the
// library, so one copy of each is enough. The asm statements name both as
// outputs too, so that the compiler knows they are written there.
#if defined(__i386__)

struct Registers {
    std::uint32_t ebx, esi, edi, ebp, esp, flags;
};
static_assert(offsetof(Registers, flags) == 20, "the probe's code below addresses the fields by offset");

#elif defined(__x86_64__)

struct Registers {
    std::uint64_t rbx, rbp, rdi, rsi, rsp, r12, r13, r14, r15, flags;
    unsigned char xmm[10][16];  // xmm6 to xmm15
};
static_assert(offsetof(Registers, flags) == 72 && offsetof(Registers, xmm) == 80,
              "the probe's code below addresses the fields by offset");

#else
#error "tangler-check calls the library on x86 and x64 only"
#endif

Registers g_before __asm__("tangler_probe_before");
Registers g_after __asm__("tangler_probe_after");

constexpr std::uint32_t kDirectionFlag = 0x400;

template <class Word>
std::string Hex(Word value) {
    return Format(sizeof value == 8 ? "0x%016llX" : "0x%08llX", static_cast<unsigned long long>(value));
}

template <class Word>
void Compare(const char *name, Word before, Word after, std::vector<ChangedRegister> &changed) {
    if (before != after) changed.push_back({name, Hex(before), Hex(after)});
}

}  // namespace

ProbedCall CallProbed(TanglerFunction function, char **t, std::int32_t *sd) {
    ProbedCall call;
#if defined(__i386__)
    char *result;
    // Saves the four registers the conventions preserve, the flags and the
    // stack pointer; pushes the two arguments; calls; notes what came back
    // in each; puts the stack pointer back first (a function of another
    // convention, or a damaged one, may leave it anywhere), then the rest,
    // and clears the direction flag, as the convention has it at every
    // call. Only eax, ecx and edx are the function's to change.
    __asm__ __volatile__(
        "movl %%ebx, tangler_probe_before\n\t"
        "movl %%esi, tangler_probe_before+4\n\t"
        "movl %%edi, tangler_probe_before+8\n\t"
        "movl %%ebp, tangler_probe_before+12\n\t"
        "pushfl\n\t"
        "popl tangler_probe_before+20\n\t"
        "movl %%esp, tangler_probe_before+16\n\t"
        "pushl %[sd]\n\t"
        "pushl %[t]\n\t"
        "call *%[function]\n\t"
        "movl %%ebx, tangler_probe_after\n\t"
        "movl %%esi, tangler_probe_after+4\n\t"
        "movl %%edi, tangler_probe_after+8\n\t"
        "movl %%ebp, tangler_probe_after+12\n\t"
        "movl %%esp, tangler_probe_after+16\n\t"
        "movl tangler_probe_before+16, %%esp\n\t"
        "pushfl\n\t"
        "popl tangler_probe_after+20\n\t"
        "cld\n\t"
        "movl tangler_probe_before, %%ebx\n\t"
        "movl tangler_probe_before+4, %%esi\n\t"
        "movl tangler_probe_before+8, %%edi\n\t"
        "movl tangler_probe_before+12, %%ebp"
        : "=a"(result), "=m"(g_before), "=m"(g_after)
        : [function] "r"(function), [t] "r"(t), [sd] "r"(sd)
        : "ecx", "edx", "memory", "cc");
    call.result = result;
    // stdcall takes its 8 bytes of arguments off; cdecl leaves them.
    call.removedBytes = 8 - (g_before.esp - g_after.esp);
    Compare("ebx", g_before.ebx, g_after.ebx, call.changed);
    Compare("esi", g_before.esi, g_after.esi, call.changed);
    Compare("edi", g_before.edi, g_after.edi, call.changed);
    Compare("ebp", g_before.ebp, g_after.ebp, call.changed);
#else
    // The same on x64: the arguments in rcx and rdx, the stack aligned to
    // 16 bytes with the 32 bytes of shadow space the callee may use above
    // its return address. rax, rcx, rdx, r8 to r11 and xmm0 to xmm5 are the
    // function's to change.
    void *target = reinterpret_cast<void *>(function);
    void *first = t, *second = sd;
    __asm__ __volatile__(
        "movq %%rbx, tangler_probe_before(%%rip)\n\t"
        "movq %%rbp, tangler_probe_before+8(%%rip)\n\t"
        "movq %%rdi, tangler_probe_before+16(%%rip)\n\t"
        "movq %%rsi, tangler_probe_before+24(%%rip)\n\t"
        "movq %%r12, tangler_probe_before+40(%%rip)\n\t"
        "movq %%r13, tangler_probe_before+48(%%rip)\n\t"
        "movq %%r14, tangler_probe_before+56(%%rip)\n\t"
        "movq %%r15, tangler_probe_before+64(%%rip)\n\t"
        "pushfq\n\t"
        "popq tangler_probe_before+72(%%rip)\n\t"
        "movdqu %%xmm6, tangler_probe_before+80(%%rip)\n\t"
        "movdqu %%xmm7, tangler_probe_before+96(%%rip)\n\t"
        "movdqu %%xmm8, tangler_probe_before+112(%%rip)\n\t"
        "movdqu %%xmm9, tangler_probe_before+128(%%rip)\n\t"
        "movdqu %%xmm10, tangler_probe_before+144(%%rip)\n\t"
        "movdqu %%xmm11, tangler_probe_before+160(%%rip)\n\t"
        "movdqu %%xmm12, tangler_probe_before+176(%%rip)\n\t"
        "movdqu %%xmm13, tangler_probe_before+192(%%rip)\n\t"
        "movdqu %%xmm14, tangler_probe_before+208(%%rip)\n\t"
        "movdqu %%xmm15, tangler_probe_before+224(%%rip)\n\t"
        // The caller's own stack pointer, kept apart from the one the call
        // must come back with.
        "movq %%rsp, tangler_probe_after+32(%%rip)\n\t"
        "andq $-16, %%rsp\n\t"
        "subq $32, %%rsp\n\t"
        "movq %%rsp, tangler_probe_before+32(%%rip)\n\t"
        "call *%%rax\n\t"
        "movq %%rbx, tangler_probe_after(%%rip)\n\t"
        "movq %%rbp, tangler_probe_after+8(%%rip)\n\t"
        "movq %%rdi, tangler_probe_after+16(%%rip)\n\t"
        "movq %%rsi, tangler_probe_after+24(%%rip)\n\t"
        "movq %%r12, tangler_probe_after+40(%%rip)\n\t"
        "movq %%r13, tangler_probe_after+48(%%rip)\n\t"
        "movq %%r14, tangler_probe_after+56(%%rip)\n\t"
        "movq %%r15, tangler_probe_after+64(%%rip)\n\t"
        "movdqu %%xmm6, tangler_probe_after+80(%%rip)\n\t"
        "movdqu %%xmm7, tangler_probe_after+96(%%rip)\n\t"
        "movdqu %%xmm8, tangler_probe_after+112(%%rip)\n\t"
        "movdqu %%xmm9, tangler_probe_after+128(%%rip)\n\t"
        "movdqu %%xmm10, tangler_probe_after+144(%%rip)\n\t"
        "movdqu %%xmm11, tangler_probe_after+160(%%rip)\n\t"
        "movdqu %%xmm12, tangler_probe_after+176(%%rip)\n\t"
        "movdqu %%xmm13, tangler_probe_after+192(%%rip)\n\t"
        "movdqu %%xmm14, tangler_probe_after+208(%%rip)\n\t"
        "movdqu %%xmm15, tangler_probe_after+224(%%rip)\n\t"
        // Swapped: the caller's stack pointer back in place, and the one
        // the call came back with kept for the comparison.
        "xchgq %%rsp, tangler_probe_after+32(%%rip)\n\t"
        "pushfq\n\t"
        "popq tangler_probe_after+72(%%rip)\n\t"
        "cld\n\t"
        "movq tangler_probe_before(%%rip), %%rbx\n\t"
        "movq tangler_probe_before+8(%%rip), %%rbp\n\t"
        "movq tangler_probe_before+16(%%rip), %%rdi\n\t"
        "movq tangler_probe_before+24(%%rip), %%rsi\n\t"
        "movq tangler_probe_before+40(%%rip), %%r12\n\t"
        "movq tangler_probe_before+48(%%rip), %%r13\n\t"
        "movq tangler_probe_before+56(%%rip), %%r14\n\t"
        "movq tangler_probe_before+64(%%rip), %%r15\n\t"
        "movdqu tangler_probe_before+80(%%rip), %%xmm6\n\t"
        "movdqu tangler_probe_before+96(%%rip), %%xmm7\n\t"
        "movdqu tangler_probe_before+112(%%rip), %%xmm8\n\t"
        "movdqu tangler_probe_before+128(%%rip), %%xmm9\n\t"
        "movdqu tangler_probe_before+144(%%rip), %%xmm10\n\t"
        "movdqu tangler_probe_before+160(%%rip), %%xmm11\n\t"
        "movdqu tangler_probe_before+176(%%rip), %%xmm12\n\t"
        "movdqu tangler_probe_before+192(%%rip), %%xmm13\n\t"
        "movdqu tangler_probe_before+208(%%rip), %%xmm14\n\t"
        "movdqu tangler_probe_before+224(%%rip), %%xmm15"
        : "+a"(target), "+c"(first), "+d"(second), "=m"(g_before), "=m"(g_after)
        :
        : "r8", "r9", "r10", "r11", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "memory", "cc");
    call.result = static_cast<char *>(target);
    Compare("rbx", g_before.rbx, g_after.rbx, call.changed);
    Compare("rbp", g_before.rbp, g_after.rbp, call.changed);
    Compare("rdi", g_before.rdi, g_after.rdi, call.changed);
    Compare("rsi", g_before.rsi, g_after.rsi, call.changed);
    Compare("rsp", g_before.rsp, g_after.rsp, call.changed);
    Compare("r12", g_before.r12, g_after.r12, call.changed);
    Compare("r13", g_before.r13, g_after.r13, call.changed);
    Compare("r14", g_before.r14, g_after.r14, call.changed);
    Compare("r15", g_before.r15, g_after.r15, call.changed);
    static const char *const kXmmNames[10] = {"xmm6",  "xmm7",  "xmm8",  "xmm9",  "xmm10",
                                              "xmm11", "xmm12", "xmm13", "xmm14", "xmm15"};
    for (int i = 0; i < 10; ++i) {
        if (std::memcmp(g_before.xmm[i], g_after.xmm[i], 16) == 0) continue;
        std::uint64_t before[2], after[2];
        std::memcpy(before, g_before.xmm[i], 16);
        std::memcpy(after, g_after.xmm[i], 16);
        call.changed.push_back(
            {kXmmNames[i], Hex(before[1]) + Hex(before[0]).substr(2), Hex(after[1]) + Hex(after[0]).substr(2)});
    }
#endif
    // The convention has the direction flag clear at every call and return;
    // string instructions in the caller go the wrong way when it is set.
    if ((g_after.flags & kDirectionFlag) != 0 && (g_before.flags & kDirectionFlag) == 0)
        call.changed.push_back({"the direction flag", "clear", "set"});
    return call;
}

const char *PreservedRegisterNames() {
#if defined(__i386__)
    return "ebx, esi, edi and ebp, the stack pointer and the direction flag";
#else
    return "rbx, rbp, rdi, rsi, r12 to r15, xmm6 to xmm15, the stack pointer and the direction flag";
#endif
}
