#pragma once

#include <windows.h>

#include <string>

// UTF-8 of a UTF-16 text: what tangler-check prints, and what its tests
// compare with the tool's output.
inline std::string Utf8(const std::wstring &text) {
    if (text.empty()) return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}
