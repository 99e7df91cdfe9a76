// A TANGLER.DLL that calls a function that Windows XP lacks,
// GetTickCount64 (Windows Vista): the program, which supports XP, would not
// start there. Every call is right.
#include "double_text.h"

// Declared here: the headers declare it only for Vista and later, and the
// doubles are built for XP as everything is.
extern "C" __declspec(dllimport) ULONGLONG WINAPI GetTickCount64();

extern "C" TanglerText __stdcall SCRAMBLE(TanglerText *t, int32_t *sd) {
    static const ULONGLONG firstCall = GetTickCount64();
    (void)firstCall;
    return Rotated(*t, *sd % 52);
}
extern "C" TanglerText __stdcall UNSCRAMBLE(TanglerText *t, int32_t *sd) { return Rotated(*t, -(*sd % 52)); }
