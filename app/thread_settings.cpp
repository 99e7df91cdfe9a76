/*
 * Keeps one zero-filled block in a thread-local slot, with g_slot telling whether the slot exists,
 * so set-up must precede a useful lookup.
 */
#include "thread_settings.h"

namespace {
DWORD g_slot = TLS_OUT_OF_INDEXES;
}  // namespace

bool SetUpThreadSettings() {
    g_slot = TlsAlloc();
    if (g_slot == TLS_OUT_OF_INDEXES) return false;
    auto *block = static_cast<ThreadSettings *>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, sizeof(ThreadSettings)));
    if (block == nullptr) {
        // Undone here so that a failed set-up leaves g_slot at its sentinel and a later release
        // returns at once.
        TlsFree(g_slot);
        g_slot = TLS_OUT_OF_INDEXES;
        return false;
    }
    TlsSetValue(g_slot, block);
    block->CodePage = CP_ACP;
    return true;
}

ThreadSettings *CurrentThreadSettings() {
    return g_slot != TLS_OUT_OF_INDEXES ? static_cast<ThreadSettings *>(TlsGetValue(g_slot)) : nullptr;
}

void ReleaseThreadSettings() {
    if (g_slot == TLS_OUT_OF_INDEXES) return;
    // The block holds no handles or allocations of its own.
    if (ThreadSettings *block = CurrentThreadSettings()) GlobalFree(block);
    TlsSetValue(g_slot, nullptr);
    TlsFree(g_slot);
    g_slot = TLS_OUT_OF_INDEXES;
}
