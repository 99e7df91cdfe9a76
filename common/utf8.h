// The one home of the conversions between UTF-8 and UTF-16, by the system's
// own converters: what tangler-check prints and reads, what its tests and
// the driver compare with window texts, and the program's constant texts
// (ByteLiteral, all ASCII and so UTF-8 as they stand) as the UTF-16 that a
// window's text is compared with. (The program itself converts its byte
// strings through the ANSI code page: ToUtf16, byte_string.h.)
//
// Input that is not valid becomes U+FFFD, one for each bad sequence: the
// converters do so from Windows Vista on, and under Wine; tangler-check,
// whose floor is Vista, relies on it (the JUnit report is well-formed
// whatever bytes a library returns).
#pragma once

#include <windows.h>

#include <string>

// UTF-8 of a UTF-16 text.
inline std::string Utf8(const std::wstring &text) {
    if (text.empty()) return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// UTF-16 of a UTF-8 text.
inline std::wstring Wide(const std::string &utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// UTF-16 of one of the program's constant texts (a ByteLiteral: a count and
// its bytes).
template <class Literal>
auto Wide(const Literal &text) -> decltype(text.Bytes, text.Count, std::wstring()) {
    return Wide(std::string(text.Bytes, text.Count));
}
