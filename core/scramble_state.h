// The scramble state: the two texts, the key and the turn flag, and the two
// operations behind the dialog's buttons. Touches no window.
#pragma once

#include <windows.h>

#include <cstdint>

#include "byte_string.h"
#include "sample_text.h"

struct ScrambleState {
    ByteString PlainText;
    ByteString ScrambledText;
    std::int32_t Key;          // handed to the library by reference, both ways
    std::int32_t IsScrambled;  // 0: a scramble may run next; 1: an unscramble
};

// The one process-wide instance; static storage, so it starts zeroed.
extern ScrambleState g_scrambleState;

// Each takes the notification code of a WM_COMMAND (the high word of
// wParam) and answers whether the texts must be shown anew. Out of turn, or
// with a code other than BN_CLICKED (0) or an accelerator's (1), nothing
// changes and the answer is false; so too while a library call is under
// way (a library that pumps messages could otherwise re-enter).
bool OnScrambleCommand(std::uint16_t notifyCode);
bool OnUnscrambleCommand(std::uint16_t notifyCode);

// Seconds since local midnight, with the milliseconds as fraction. Reading
// the clock puts the program's x87 mode back before the division.
double TimeOfDaySeconds();
// The time of day in whole seconds, rounded to nearest with ties to even in
// the program's x87 mode, whatever mode the unit was left in: 0 to 86400.
std::int32_t KeyFromClock();

// Start-up zeroing and the release at process end.
void ResetScrambleState();
void ReleaseScrambleState();

// Where the local time comes from; null restores GetLocalTime. For tests.
using LocalTimeReader = void(WINAPI *)(SYSTEMTIME *now);
void SetLocalTimeReader(LocalTimeReader reader);
