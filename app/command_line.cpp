/*
 * Steps past the program name and the blanks after it, returning a pointer into the caller's own
 * string; null gives an empty tail.
 */
#include "command_line.h"

namespace {
bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }
}  // namespace

const wchar_t *CommandTail(const wchar_t *commandLine) {
    const wchar_t *p = commandLine != nullptr ? commandLine : L"";
    if (*p == L'"') {
        ++p;
        while (*p != L'\0' && *p != L'"') ++p;
        if (*p == L'"') ++p;
    } else {
        while (*p != L'\0' && !IsBlank(*p)) ++p;
    }
    while (IsBlank(*p)) ++p;
    return p;
}
