// The text the program starts with and scrambles, in one place for the
// program, its tests, the benchmark and tangler-check.
#pragma once

#include "byte_literal.h"

// Not a slip: the upper-case half reads "ABCEDEG", with no F. These 52 bytes
// are the program's sample as it has always been, and stay as they are.
constexpr ByteLiteral SampleText("abcdefghijklmnopqrstuvwxyzABCEDEGHIJKLMNOPQRSTUVWXYZ");
