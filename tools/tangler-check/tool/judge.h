// The tool's judge of one check's process: from what the process wrote and
// how it ended (tool/supervisor.h), a verdict on the library, or the reason
// why the library cannot be loaded, or the tool's own failure, which says
// nothing of the library.
#pragma once

#include <windows.h>

#include <string>

#include "checks.h"
#include "pe_image.h"
#include "supervisor.h"

// What the tool knows of the DLL before its checks run.
struct Target {
    std::wstring shown;   // the full path, as the lines show it
    std::wstring opened;  // the same, in the \\?\ form when it is too long for the plain one
    PeFile pe;
    DWORD hangSeconds = 0;
};

struct Judged {
    enum class Kind { kVerdict, kCannotLoad, kToolFailed } kind = Kind::kVerdict;
    CheckOutcome outcome;  // Kind::kVerdict
    std::string why;       // otherwise
};

Judged Judge(const Check &check, const ChildOutcome &child, const Target &target);

// "1 second", "10 seconds".
std::string Seconds(unsigned long n);
