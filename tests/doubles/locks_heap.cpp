// A TANGLER.DLL whose first SCRAMBLE returns a right result, but leaves a
// thread of its own behind that holds the process heap's lock for good: the
// caller's own code, which allocates between calls, then waits forever.
#include "double_text.h"

static HANDLE g_locked = nullptr;

static DWORD WINAPI HoldTheHeap(void *) {
    HeapLock(GetProcessHeap());
    SetEvent(g_locked);
    for (;;) Sleep(INFINITE);
}

extern "C" TanglerText __stdcall SCRAMBLE(TanglerText *t, int32_t *sd) {
    // The result first: once the lock is taken, nothing here allocates.
    TanglerText result = Rotated(*t, *sd % 52);
    static bool started = false;
    if (!started) {
        started = true;
        g_locked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        CloseHandle(CreateThread(nullptr, 0, HoldTheHeap, nullptr, 0, nullptr));
        WaitForSingleObject(g_locked, INFINITE);
    }
    return result;
}
extern "C" TanglerText __stdcall UNSCRAMBLE(TanglerText *t, int32_t *sd) { return Rotated(*t, -(*sd % 52)); }
