/*
 * Writes lines to the standard handles and turns Windows error codes into one-line text. Both
 * print functions go through WriteLine, which picks the encoding by what the handle leads to.
 */
#include "console.h"

#include <cstdarg>
#include <cstdio>

namespace {

void WriteLine(DWORD which, const std::string &text) {
    HANDLE out = GetStdHandle(which);
    // A process may have no standard handles; the line is then dropped.
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    DWORD mode = 0, written = 0;
    // Succeeds only for a console handle, which is how a file or pipe is told apart.
    if (GetConsoleMode(out, &mode)) {
        // A console shows UTF-16 whatever its code page is.
        const std::wstring wide = Wide(text) + L"\r\n";
        WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    } else {
        const std::string line = text + "\r\n";
        WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
}

}  // namespace

void PrintLine(const std::string &text) { WriteLine(STD_OUTPUT_HANDLE, text); }
void PrintError(const std::string &text) { WriteLine(STD_ERROR_HANDLE, text); }

std::string WindowsErrorText(DWORD error) {
    wchar_t *buffer = nullptr;
    const DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    std::wstring text = n != 0 ? std::wstring(buffer, n) : std::wstring();
    LocalFree(buffer);
    // One line, without the trailing break, and no "%1" left unfilled.
    for (auto &c : text)
        if (c == L'\r' || c == L'\n') c = L' ';
    while (!text.empty() && text.back() == L' ') text.pop_back();
    // IGNORE_INSERTS leaves "%1" in place, as no arguments are given. In English, error 193
    // becomes "the file is not a valid Win32 application. (error 193)".
    for (std::size_t at; (at = text.find(L"%1")) != std::wstring::npos;) text.replace(at, 2, L"the file");
    if (text.empty()) return Format("Windows error %lu", static_cast<unsigned long>(error));
    return Format("%s (error %lu)", Utf8(text).c_str(), static_cast<unsigned long>(error));
}
