// A TANGLER.DLL that, on its first SCRAMBLE, starts a thread of its own
// that ends the whole process with exit code 5, while the caller goes on.
#include "double_text.h"

static DWORD WINAPI EndTheProcess(void *) { ExitProcess(5); }

extern "C" TanglerText __stdcall SCRAMBLE(TanglerText *t, int32_t *sd) {
    static HANDLE thread = CreateThread(nullptr, 0, EndTheProcess, nullptr, 0, nullptr);
    (void)thread;
    return Rotated(*t, *sd % 52);
}
extern "C" TanglerText __stdcall UNSCRAMBLE(TanglerText *t, int32_t *sd) { return Rotated(*t, -(*sd % 52)); }
