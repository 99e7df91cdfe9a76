// The main thread's settings block, kept in a thread-local storage slot.
// The program relies on two of its settings: text conversions use the
// system's ANSI code page, and a new dialog gets the default dialog font.
#pragma once

#include <windows.h>

struct ThreadSettings {
    UINT CodePage;  // for text conversions; CP_ACP
    BYTE Reserved[124];
};
static_assert(sizeof(ThreadSettings) == 128, "the block is 128 bytes");

// False when no slot or no memory could be had.
bool SetUpThreadSettings();
// Frees the block and the slot; safe to call when nothing was set up.
void ReleaseThreadSettings();
ThreadSettings *CurrentThreadSettings();
