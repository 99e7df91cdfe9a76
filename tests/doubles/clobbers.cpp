// A TANGLER.DLL whose SCRAMBLE and UNSCRAMBLE return a right result but
// leave one register changed that the calling convention says a function
// preserves (CLOBBER_<register>, set by the build for each copy): the caller
// keeps values of its own there across the call. Each export is a naked
// wrapper around the real work: it calls it, changes the register and
// returns, so that no epilogue of the compiler's puts it back.
#include "double_text.h"

extern "C" {
TanglerText __stdcall RotateForward(TanglerText *t, int32_t *sd) __asm__("tangle_rotate_forward");
TanglerText __stdcall RotateBack(TanglerText *t, int32_t *sd) __asm__("tangle_rotate_back");
}

TanglerText __stdcall RotateForward(TanglerText *t, int32_t *sd) { return Rotated(*t, *sd % 52); }
TanglerText __stdcall RotateBack(TanglerText *t, int32_t *sd) { return Rotated(*t, -(*sd % 52)); }

#if defined(__i386__)
#if defined(CLOBBER_ebx)
#define CLOBBER "movl $0xBAD0BAD0, %ebx"
#elif defined(CLOBBER_esi)
#define CLOBBER "movl $0xBAD0BAD0, %esi"
#elif defined(CLOBBER_edi)
#define CLOBBER "movl $0xBAD0BAD0, %edi"
#elif defined(CLOBBER_ebp)
#define CLOBBER "movl $0xBAD0BAD0, %ebp"
#elif defined(CLOBBER_direction)
#define CLOBBER "std"
#endif
// The arguments pushed again for the real work, which takes them off
// (stdcall); the wrapper takes its own off as it returns.
#define WRAPPER(real) "pushl 8(%esp)\n\tpushl 8(%esp)\n\tcall " real "\n\t" CLOBBER "\n\tret $8"
#else
#if defined(CLOBBER_rbx)
#define CLOBBER "movabsq $0xBAD0BAD0BAD0BAD0, %rbx"
#elif defined(CLOBBER_rsi)
#define CLOBBER "movabsq $0xBAD0BAD0BAD0BAD0, %rsi"
#elif defined(CLOBBER_rbp)
#define CLOBBER "movabsq $0xBAD0BAD0BAD0BAD0, %rbp"
#elif defined(CLOBBER_r12)
#define CLOBBER "movabsq $0xBAD0BAD0BAD0BAD0, %r12"
#elif defined(CLOBBER_r15)
#define CLOBBER "movabsq $0xBAD0BAD0BAD0BAD0, %r15"
#elif defined(CLOBBER_xmm6)
#define CLOBBER "pcmpeqd %xmm6, %xmm6"
#elif defined(CLOBBER_xmm15)
#define CLOBBER "pcmpeqd %xmm15, %xmm15"
#elif defined(CLOBBER_direction)
#define CLOBBER "std"
#endif
// rcx and rdx still hold the arguments; the stack aligned to 16 with the
// callee's 32 bytes of shadow space.
#define WRAPPER(real) "subq $40, %rsp\n\tcall " real "\n\taddq $40, %rsp\n\t" CLOBBER "\n\tret"
#endif

#if !defined(CLOBBER)
#error "CLOBBER_<register> names the register that this copy changes"
#endif

extern "C" __attribute__((naked)) TanglerText __stdcall SCRAMBLE(TanglerText *, int32_t *) {
    __asm__(WRAPPER("tangle_rotate_forward"));
}
extern "C" __attribute__((naked)) TanglerText __stdcall UNSCRAMBLE(TanglerText *, int32_t *) {
    __asm__(WRAPPER("tangle_rotate_back"));
}
