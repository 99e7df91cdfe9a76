/*
 * Turns check invocations and verdict lines into text and back, so that the two processes agree on
 * one format. A command line built by CheckCommandLine comes back through ReadCheckInvocation, and
 * a line from FormatLine or FormatFailLine through ParseLine. Both line writers and the parser
 * share one marker and one table of kind names, so a change there reaches both directions.
 */
#include "check_channel.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace {

constexpr wchar_t kRunCheck[] = L"--run-check";

// Every line of the scratch file that the tool reads starts with this; the
// kind of line follows it, then a space and its text, if any.
constexpr char kMarker[] = "tangler-check:";

struct KindName {
    LineKind kind;
    const char *name;
};
constexpr KindName kKindNames[] = {
    {LineKind::kBegun, "BEGUN"},
    {LineKind::kPass, "PASS"},
    {LineKind::kFail, "FAIL"},
    {LineKind::kCannotLoad, "CANNOT-LOAD"},
    {LineKind::kCannotRun, "CANNOT-RUN"},
};

const char *NameOf(LineKind kind) {
    for (const KindName &k : kKindNames)
        if (k.kind == kind) return k.name;
    return "";
}

HANDLE HandleNumbered(const wchar_t *number) {
    return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(std::wcstoull(number, nullptr, 10)));
}

}  // namespace

std::wstring Quoted(const std::wstring &argument) {
    // A path holds no quotes; only backslashes before the closing quote
    // need doubling to survive CommandLineToArgvW.
    std::wstring out = L"\"" + argument;
    std::size_t backslashes = 0;
    for (auto it = argument.rbegin(); it != argument.rend() && *it == L'\\'; ++it) ++backslashes;
    out.append(backslashes, L'\\');
    return out + L"\"";
}

std::wstring CheckCommandLine(const std::wstring &program, const CheckInvocation &invocation) {
    // The order must match the argv positions in ReadCheckInvocation, and the handles are written
    // in decimal because HandleNumbered reads base 10.
    return Quoted(program) + L" " + kRunCheck + L" " + std::to_wstring(invocation.index) + L" " +
           std::to_wstring(reinterpret_cast<ULONG_PTR>(invocation.scratchFile)) + L" " +
           std::to_wstring(reinterpret_cast<ULONG_PTR>(invocation.callWatch)) + L" " + Quoted(invocation.dll);
}

std::optional<CheckInvocation> ReadCheckInvocation(int argc, wchar_t **argv) {
    // Six counts the program's own name, the switch and its four values. The index is not held
    // against the table here; wmain does that.
    if (argc != 6 || std::wcscmp(argv[1], kRunCheck) != 0) return std::nullopt;
    CheckInvocation invocation;
    invocation.index = std::wcstoul(argv[2], nullptr, 10);
    invocation.scratchFile = HandleNumbered(argv[3]);
    invocation.callWatch = HandleNumbered(argv[4]);
    invocation.dll = argv[5];
    return invocation;
}

std::string FormatLine(const ChannelLine &line) {
    std::string text = line.kind == LineKind::kCannotLoad
                           ? std::to_string(line.loadError) + (line.text.empty() ? "" : " ") + line.text
                           : line.text;
    // A break inside the text would split the record, and ParseLine would drop the rest for want
    // of a marker.
    for (auto &c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return std::string(kMarker) + NameOf(line.kind) + (text.empty() ? "" : " ") + text + "\r\n";
}

std::size_t FormatFailLine(char *out, std::size_t size, const char *format, ...) {
    if (size < 3) return 0;
    // The text, and the formatting's zero byte, keep two bytes free for
    // the line break that ends the line, however long the text.
    const std::size_t room = size - 2;
    // snprintf returns the length it wanted, not what it wrote, so a cut text counts as the space
    // left less its zero byte. With size 100, room is 98 and the lead takes 21; a 200-character
    // text then counts as 76, and the line ends at 99 bytes.
    const auto fitted = [room](int n, std::size_t at) {
        return n < 0 ? 0 : static_cast<std::size_t>(n) < room - at ? static_cast<std::size_t>(n) : room - at - 1;
    };
    std::size_t length = fitted(std::snprintf(out, room, "\r\n%s%s ", kMarker, NameOf(LineKind::kFail)), 0);
    va_list arguments;
    va_start(arguments, format);
    length += fitted(std::vsnprintf(out + length, room - length, format, arguments), length);
    va_end(arguments);
    // This overwrites the zero byte, so the caller must go by the returned length.
    out[length++] = '\r';
    out[length++] = '\n';
    return length;
}

std::optional<ChannelLine> ParseLine(const std::string &line) {
    const std::string marker = kMarker;
    if (line.compare(0, marker.size(), marker) != 0) return std::nullopt;
    const std::size_t space = line.find(' ');
    // Without a space the count still reaches past the end, so the name is the whole remainder, as
    // for BEGUN.
    const std::string name = line.substr(marker.size(), space - marker.size());
    ChannelLine parsed;
    const KindName *found = nullptr;
    for (const KindName &k : kKindNames)
        if (name == k.name) found = &k;
    if (found == nullptr) return std::nullopt;
    parsed.kind = found->kind;
    parsed.text = space == std::string::npos ? "" : line.substr(space + 1);
    if (parsed.kind == LineKind::kCannotLoad) {
        char *rest = nullptr;
        // "126 an access violation" gives 126 and the words after the space; "126" alone leaves
        // the text empty.
        parsed.loadError = std::strtoul(parsed.text.c_str(), &rest, 10);
        parsed.text = *rest == ' ' ? rest + 1 : rest;
    }
    return parsed;
}
