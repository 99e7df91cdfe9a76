// tangler-check: tells the author of a TANGLER.DLL whether it will work with
// TangleDemo, by calling it exactly the way the program does. One program
// in two roles: the tool an author runs (tool/), and, started by it with
// --run-check, the process of one check (check/).
#include <windows.h>

#include <cwchar>
#include <string>

#include "check/check_process.h"
#include "checks.h"
#include "tool/tool.h"

int wmain(int argc, wchar_t **argv) {
    if (argc == 6 && std::wcscmp(argv[1], L"--run-check") == 0) {
        const std::size_t index = std::wcstoul(argv[2], nullptr, 10);
        const auto handle = [](const wchar_t *number) {
            return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(std::wcstoull(number, nullptr, 10)));
        };
        if (index >= kCheckCount) return 3;
        return CheckProcessMain(index, handle(argv[3]), handle(argv[4]), argv[5]);
    }
    return ToolMain(argc, argv);
}
