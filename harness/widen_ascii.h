// The program's texts (ByteLiteral, byte_literal.h) as the UTF-16 strings
// that code outside the program compares a window's text with: the driver,
// the tests and the benchmark. The texts are all ASCII, so each byte widens
// to the UTF-16 unit of the same value. (The program itself converts through
// ToUtf16, byte_string.h.)
#pragma once

#include <string>

#include "byte_literal.h"

template <std::size_t N>
std::wstring WidenAscii(const ByteLiteral<N> &text) {
    return std::wstring(text.Bytes, text.Bytes + text.Count);
}
