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

// `text` followed by `more`, joined at compile time: a text made from
// another this way cannot drift apart from it.
template <std::size_t N, std::size_t M>
constexpr ByteLiteral<N + M - 1> Joined(const ByteLiteral<N> &text, const char (&more)[M]) {
    char joined[N + M - 1] = {};
    for (std::size_t i = 0; i + 1 < N; ++i) joined[i] = text.Bytes[i];
    for (std::size_t i = 0; i + 1 < M; ++i) joined[N - 1 + i] = more[i];
    return ByteLiteral<N + M - 1>(joined);
}
