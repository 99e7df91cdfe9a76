// A TANGLER.DLL whose SCRAMBLE and UNSCRAMBLE never return, as a library
// stuck in an endless loop or waiting on something that never comes. Each
// call that begins sets the event "tangle-hangs-in-call-<process id>", so
// that a test can tell a process that is inside a call from one still
// starting.
#include <cwchar>

#include "double_text.h"

static TanglerText Forever() {
    wchar_t name[40];
    std::swprintf(name, sizeof name / sizeof name[0], L"tangle-hangs-in-call-%lu",
                  static_cast<unsigned long>(GetCurrentProcessId()));
    // Left open for the process's life: the event lives as long as the call.
    if (HANDLE inCall = CreateEventW(nullptr, TRUE, FALSE, name)) SetEvent(inCall);
    for (;;) Sleep(INFINITE);
}

extern "C" TanglerText __stdcall SCRAMBLE(TanglerText *, int32_t *) { return Forever(); }
extern "C" TanglerText __stdcall UNSCRAMBLE(TanglerText *, int32_t *) { return Forever(); }
