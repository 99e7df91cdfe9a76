// The main dialog's control ids, caption and texts, in one place for the
// program, its tests, the benchmark and its baseline.
#pragma once

#include "sample_text.h"

enum : int {
    IDC_PLAIN_LABEL = 1001,
    IDC_SCRAMBLED_LABEL = 1002,
    IDC_SCRAMBLE_BUTTON = 1003,
    IDC_UNSCRAMBLE_BUTTON = 1004,
    IDC_DECLARE_SCRAMBLE_LABEL = 1005,
    IDC_DECLARE_UNSCRAMBLE_LABEL = 1006,
};

constexpr AsciiText kMainDialogCaption("DEMO CALLING   TANGLE.DLL");
// The scrambled label's text until the first scramble.
constexpr AsciiText kScrambledLabelText("Label1");
constexpr AsciiText kScrambleButtonText("SCRAMBLE WITH RANDOM KEY >>");
constexpr AsciiText kUnscrambleButtonText("<< UNSCRAMBLE");
// The two declaration lines are joined at run time from a head and a tail;
// the second line's tail ends in a space.
constexpr AsciiText kDeclareScrambleHead("DECLARE FUNCTION SCRAMBLE LIB ");
constexpr AsciiText kDeclareUnscrambleHead("DECLARE FUNCTION UNSCRAMBLE LIB ");
constexpr AsciiText kDeclarationTail("\"TANGLER.DLL\" (t AS STRING,sd AS LONG) AS STRING");
constexpr AsciiText kDeclarationTailSpaced("\"TANGLER.DLL\" (t AS STRING,sd AS LONG) AS STRING ");
