// tangler-check: tells the author of a TANGLER.DLL whether it will work with
// TangleDemo, by calling it exactly the way the program does. One program
// in two roles: the tool an author runs (tool/), and, started by it with
// the command line of check_channel.h, the process of one check (check/).
#include <windows.h>

#include "check/check_process.h"
#include "check_channel.h"
#include "checks.h"
#include "exit_codes.h"
#include "tool/tool.h"

int wmain(int argc, wchar_t **argv) {
    if (const auto invocation = ReadCheckInvocation(argc, argv)) {
        if (invocation->index >= kCheckCount) return ExitWith(ExitCode::kCannotRun);
        return CheckProcessMain(*invocation);
    }
    return ToolMain(argc, argv);
}
