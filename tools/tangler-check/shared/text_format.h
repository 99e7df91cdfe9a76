// Text formatting that needs no Windows header, so that the PE reader
// builds for the host too (its fuzz target).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// printf-style formatting into a std::string.
std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));

// A count or size for a %lu: every one the tool prints fits 32 bits.
inline unsigned long Ul(std::uint64_t n) { return static_cast<unsigned long>(n); }

// "a", "a and b", "a, b and c".
std::string Listed(const std::vector<std::string> &names);
