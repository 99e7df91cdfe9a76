// The program's x87 floating-point mode.
//
// 0x133F masks all six exceptions, selects 64-bit (extended) precision,
// rounds to nearest with ties to even, and sets the infinity-control bit.
// Start-up sets it; the program's own routines put it back after their
// direct calls into the platform and into TANGLER.DLL, because either may
// leave the control word changed behind our back (DLL start-up code and
// some drivers load their own).
#pragma once

#include <cstdint>

constexpr std::uint16_t kProgramFpuControlWord = 0x133F;

// The bits that carry meaning; bit 6 is reserved and reads back as 1.
constexpr std::uint16_t kFpuControlBits = 0x1F3F;

std::uint16_t GetFpuControlWord();
inline bool InProgramFpuMode() { return (GetFpuControlWord() & kFpuControlBits) == kProgramFpuControlWord; }
void SetFpuControlWord(std::uint16_t word);
inline void RestoreFpuMode() { SetFpuControlWord(kProgramFpuControlWord); }

// Rounds with the x87 unit in its current rounding mode.
std::int32_t RoundToInt32(double value);
