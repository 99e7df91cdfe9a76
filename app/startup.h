// Start-up and shut-down of the process, paired here.
#pragma once

#include <windows.h>

#include <cstdint>

// The entry: checks the platform, prepares the process, runs AppMain and
// ends the process. Never returns.
[[noreturn]] void ProcessStartup();

// Puts the thread in a single-threaded COM apartment; true when that
// succeeded (also when the thread was in one already), and only then must
// LeaveComApartment(true) balance it.
bool JoinComApartment();
void LeaveComApartment(bool joined);

// Initialises the common controls once more and runs the main dialog. Its
// arguments are those of a classic Windows main routine, and unused.
std::int32_t AppMain(HINSTANCE instance, HINSTANCE previous, const wchar_t *commandTail, int showMode);

// Frees what the program still holds and ends the process with `exitCode`.
[[noreturn]] void ProcessShutdown(std::int32_t exitCode);
