// The text the program starts with and scrambles, in one place for the
// program, its tests, the benchmark and tangler-check.
#pragma once

#include "byte_literal.h"

constexpr ByteLiteral SampleText("abcdefghijklmnopqrstuvwxyzABCEDEGHIJKLMNOPQRSTUVWXYZ");
