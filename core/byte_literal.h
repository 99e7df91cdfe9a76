// ByteView, a borrowed byte-string handle, and ByteLiteral, a constant text
// in the byte-string layout (byte_string.h), read in place. Header-only:
// the program, its tests, tangler-check and the driver all spell their
// texts this way.
#pragma once

#include <cstddef>
#include <cstdint>

class ByteView {
public:
    constexpr ByteView() = default;
    constexpr explicit ByteView(const char *handle) : handle_(handle) {}
    constexpr const char *Handle() const { return handle_; }

private:
    const char *handle_ = nullptr;
};

// A constant text in the allocation layout: count, bytes, two zero bytes.
template <std::size_t N>
struct ByteLiteral {
    // N counts the string literal's own terminator.
    constexpr ByteLiteral(const char (&text)[N]) : Count(N - 1), Bytes{} {
        for (std::size_t i = 0; i + 1 < N; ++i) Bytes[i] = text[i];
    }
    constexpr ByteView View() const { return ByteView(Bytes); }

    alignas(4) std::uint32_t Count;
    char Bytes[N + 1];
};
