// The text the program starts with and scrambles, in one place for the
// program, its tests, the benchmark and tangler-check; and AsciiText, which
// keeps such a text both as bytes and as UTF-16 from one spelling.
#pragma once

#include <cstddef>

// An ASCII text as bytes (Narrow) and as the same characters in UTF-16
// (Wide), both zero-terminated; N counts the terminator.
template <std::size_t N>
struct AsciiText {
    constexpr AsciiText(const char (&text)[N]) : Narrow{}, Wide{} {
        for (std::size_t i = 0; i < N; ++i) {
            Narrow[i] = text[i];
            Wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
        }
    }
    static constexpr std::size_t Length = N - 1;

    char Narrow[N];
    wchar_t Wide[N];
};

constexpr AsciiText kSampleText("abcdefghijklmnopqrstuvwxyzABCEDEGHIJKLMNOPQRSTUVWXYZ");
