// A TANGLER.DLL that is right in every call, and that starts, as it loads,
// two threads of its own that allocate and free OLE strings of many sizes
// without pause for as long as the process lives, as a library with worker
// threads does: the caller's allocator hooks run on those threads too.
#include "double_text.h"

static DWORD WINAPI Churn(void *) {
    for (unsigned round = 0;; ++round) {
        BSTR strings[64];
        for (unsigned i = 0; i < 64; ++i) strings[i] = SysAllocStringByteLen(nullptr, 1 + (round * 7 + i * 13) % 200);
        for (auto &s : strings) SysFreeString(s);
    }
}

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    // Pinned, so that FreeLibrary leaves the code that the threads run in
    // place. Started from DllMain, the threads run once the loader lock is
    // free.
    HMODULE pinned = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(self), &pinned);
    for (int i = 0; i < 2; ++i) CloseHandle(CreateThread(nullptr, 0, Churn, nullptr, 0, nullptr));
    return TRUE;
}

extern "C" TanglerText __stdcall SCRAMBLE(TanglerText *t, int32_t *sd) { return Rotated(*t, *sd % 52); }
extern "C" TanglerText __stdcall UNSCRAMBLE(TanglerText *t, int32_t *sd) { return Rotated(*t, -(*sd % 52)); }
