// The channel between the tool and a check's process, both of its parts,
// each written and read in one place, here: the command line that starts
// the check's process, the lines of the scratch file, and the call watch.
// The scratch file is an inherited file handle to which the check's process
// writes lines (check/channel_writer.h) and which the tool reads once the
// process has ended (tool/supervisor.cpp); the call watch is memory that
// both map, which the check's process moves around every stretch of the
// library's code and the tool follows as it runs.
#pragma once

#include <windows.h>

#include <cstddef>
#include <optional>
#include <string>

// ---- The command line of a check's process
//   tangler-check --run-check <index> <scratch file> <call watch> <dll>
// the two handles as the numbers of the inherited handles.
struct CheckInvocation {
    std::size_t index = 0;  // in kChecks (checks.h)
    HANDLE scratchFile = nullptr;
    HANDLE callWatch = nullptr;
    std::wstring dll;
};

// The whole command line for `program` (the tool's own file).
std::wstring CheckCommandLine(const std::wstring &program, const CheckInvocation &invocation);
// The invocation, when the arguments are one; otherwise the command line
// is the tool's own.
std::optional<CheckInvocation> ReadCheckInvocation(int argc, wchar_t **argv);

// "path" for a command line: CommandLineToArgvW gives it back whole.
std::wstring Quoted(const std::wstring &argument);

// ---- The lines of the scratch file
enum class LineKind {
    kBegun,  // the process has set itself up; nothing follows
    kPass,   // the check's verdict, its text after it
    kFail,
    kCannotLoad,  // LoadLibrary failed: its error, and what the library raised while loading, if anything
    kCannotRun,   // the check's process itself could not go on, and why
};

struct ChannelLine {
    LineKind kind = LineKind::kBegun;
    DWORD loadError = 0;  // kCannotLoad
    std::string text;
};

// The line as written, line breaks in its text made spaces, with its own
// line break.
std::string FormatLine(const ChannelLine &line);
// A FAIL line, its text printf-style, into `out` (at most `size` bytes,
// the line break kept), led by a line break of its own so that it stands
// on a line whatever was written before: for the crash handlers, as it
// allocates nothing. The length written.
std::size_t FormatFailLine(char *out, std::size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
// One line of the file, without its line break; nullopt when it is not one
// of the channel's (the library may write to the file too).
std::optional<ChannelLine> ParseLine(const std::string &line);

// ---- The call watch

// The stretches of a check's process that the tool bounds one by one: the
// library's load, each call, its unload, and the process's end once the
// verdict is written (the library's own clean-up runs in it, and in the
// check of the program's end the library is still loaded).
enum class Stretch : LONG { kNone, kLoad, kCall, kUnload, kEnd };

// Threads of the check's process that the watch keeps track of: more than
// any library starts.
constexpr int kWatchedThreads = 16;

// The call watch shared by the tool and a check's process. The child writes
// `stretch` and `what` while `sequence` is even, then makes it odd for as
// long as the stretch runs; the tool copies the watch and keeps the copy
// only when `sequence` was the same before and after, so it never acts on
// half of one call's watch and half of the next.
//
// The watch lies in memory that the library can write, so the tool takes
// from it only which stretch runs and how far the check has come; every
// deadline runs on the tool's own clock, from the moment it saw the
// sequence move (tool/supervisor.cpp).
//
// The rest is read once the process has ended: what the check was doing
// (between calls too), where the library lies in memory, the threads
// started after the check began that were still running, by where they
// started, and why the check's process itself could not go on, if it
// could not.
struct CallWatch {
    volatile LONG sequence;
    volatile LONG stretch;  // Stretch
    char what[240];
    char activity[240];
    volatile ULONG64 libraryBase, librarySize;
    struct Thread {
        volatile LONG id;  // 0: a free slot
        volatile ULONG64 start;
    } threads[kWatchedThreads];
    char toolFailure[240];
};
