// The program's texts (program_names.h) as the strings that code outside
// the program compares a window's text with. They are all ASCII, so each
// byte widens to the UTF-16 unit of the same value.
#pragma once

#include <string>

#include "program_names.h"

template <std::size_t N>
std::string Narrow(const ByteLiteral<N> &text) {
    return std::string(text.Bytes, text.Count);
}

template <std::size_t N>
std::wstring Wide(const ByteLiteral<N> &text) {
    return std::wstring(text.Bytes, text.Bytes + text.Count);
}
