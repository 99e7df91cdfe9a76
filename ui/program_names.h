// The main dialog's control ids and every text the program shows, each
// spelled once, for the program, its tests, the benchmark, its baseline
// and the driver.
#pragma once

#include <cstdint>

#include "byte_literal.h"
#include "sample_text.h"

enum : int {
    IDC_PLAIN_LABEL = 1001,
    IDC_SCRAMBLED_LABEL = 1002,
    IDC_SCRAMBLE_BUTTON = 1003,
    IDC_UNSCRAMBLE_BUTTON = 1004,
    IDC_DECLARE_SCRAMBLE_LABEL = 1005,
    IDC_DECLARE_UNSCRAMBLE_LABEL = 1006,
};

constexpr ByteLiteral kMainDialogCaption("DEMO CALLING   TANGLE.DLL");
// The scrambled label's text until the first scramble.
constexpr ByteLiteral kScrambledLabelText("Label1");
constexpr ByteLiteral kScrambleButtonText("SCRAMBLE WITH RANDOM KEY >>");
constexpr ByteLiteral kUnscrambleButtonText("<< UNSCRAMBLE");
// The two declaration lines are joined at run time from a head and a tail;
// the second line's tail is the first's followed by a space.
constexpr ByteLiteral kDeclareScrambleHead("DECLARE FUNCTION SCRAMBLE LIB ");
constexpr ByteLiteral kDeclareUnscrambleHead("DECLARE FUNCTION UNSCRAMBLE LIB ");
constexpr ByteLiteral kDeclarationTail("\"TANGLER.DLL\" (t AS STRING,sd AS LONG) AS STRING");
constexpr auto kDeclarationTailSpaced = Joined(kDeclarationTail, " ");

// The background colours of the two text labels, as COLORREF (0x00BBGGRR):
// dark green on the plain side, dark red on the scrambled side.
constexpr std::uint32_t kPlainLabelBackColor = 0x00008000;
constexpr std::uint32_t kScrambledLabelBackColor = 0x00000080;

// The refusal on a Windows outside the NT family, in a message box.
constexpr ByteLiteral kNoSupportText("Win98 No Support");
