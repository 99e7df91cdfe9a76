// The executable's entry: the C runtime's start-up code calls wWinMain,
// and ProcessStartup does the rest and ends the process itself.
#include <windows.h>

#include "startup.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { ProcessStartup(); }
