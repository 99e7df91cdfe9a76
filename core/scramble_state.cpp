#include "scramble_state.h"

#include <tangler.h>

#include "fpu.h"

ScrambleState g_scrambleState;

namespace {

LocalTimeReader g_readLocalTime = GetLocalTime;

// Set while TANGLER.DLL runs. A library that pumps messages (a message box,
// say) would otherwise let a click re-enter and free the text it is reading.
bool g_inLibraryCall = false;

struct LibraryCall {
    LibraryCall() { g_inLibraryCall = true; }
    ~LibraryCall() { g_inLibraryCall = false; }
};

bool IsClickCode(std::uint16_t notifyCode) {
    // BN_CLICKED, or the 1 that a command from an accelerator carries.
    return notifyCode == BN_CLICKED || notifyCode == 1;
}

// The result goes to `target` without a copy. A library that hands back
// the very handle it left behind t would otherwise leave two owners of one
// allocation, and the Clear that follows would free the text just shown.
void TakeResult(ByteString &target, ByteString &argument, ByteHandle result) {
    if (result != nullptr && result == argument.Handle()) argument.Release();
    AdoptHandle(target, result);
}

}  // namespace

void SetLocalTimeReader(LocalTimeReader reader) { g_readLocalTime = reader != nullptr ? reader : GetLocalTime; }

double TimeOfDaySeconds() {
    SYSTEMTIME now{};
    g_readLocalTime(&now);
    // The key is divided and rounded in the program's mode, whatever the
    // clock call or a component since the last click left in the unit: a
    // 24-bit precision or another rounding mode would put keys near a half
    // second one off.
    RestoreFpuMode();
    const std::int32_t ms = now.wHour * 3600000 + now.wMinute * 60000 + now.wSecond * 1000 + now.wMilliseconds;
    return ms / 1000.0;
}

std::int32_t KeyFromClock() { return RoundToInt32(TimeOfDaySeconds()); }

// A command with a foreign notification code is refused before the turn
// flag moves: flipping it first would strand the scrambled text, which
// could then never be unscrambled.
bool OnScrambleCommand(std::uint16_t notifyCode) {
    ScrambleState &s = g_scrambleState;
    if (g_inLibraryCall || s.IsScrambled != 0 || !IsClickCode(notifyCode)) return false;
    s.IsScrambled = 1;
    s.Key = KeyFromClock();
    AssignCopy(s.PlainText, SampleText.View());
    ByteHandle result;
    {
        LibraryCall call;
        result = SCRAMBLE(HandleAddress(s.PlainText), &s.Key);
    }
    RestoreFpuMode();
    TakeResult(s.ScrambledText, s.PlainText, result);
    // Whatever handle the library left behind t is ours to free.
    Clear(s.PlainText);
    return true;
}

bool OnUnscrambleCommand(std::uint16_t notifyCode) {
    ScrambleState &s = g_scrambleState;
    if (g_inLibraryCall || s.IsScrambled != 1 || !IsClickCode(notifyCode)) return false;
    s.IsScrambled = 0;
    ByteHandle result;
    {
        LibraryCall call;
        // The key of the last scramble, however long ago it ran.
        result = UNSCRAMBLE(HandleAddress(s.ScrambledText), &s.Key);
    }
    RestoreFpuMode();
    TakeResult(s.PlainText, s.ScrambledText, result);
    Clear(s.ScrambledText);
    return true;
}

void ResetScrambleState() {
    ReleaseScrambleState();
    g_scrambleState.Key = 0;
    g_scrambleState.IsScrambled = 0;
}

void ReleaseScrambleState() {
    Clear(g_scrambleState.PlainText);
    Clear(g_scrambleState.ScrambledText);
}
