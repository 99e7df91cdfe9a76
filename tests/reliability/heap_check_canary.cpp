// The heap-checked runs' own check: started without arguments, it starts
// itself again with --double-free, as the tests start the program, and
// that child frees one heap block twice. With Wine's heap checking on, the
// warning must show in the output; if it does not, a heap-checked run that
// shows none proves nothing.
#include <windows.h>

#include <cwchar>
#include <string>

#include "child_program.h"

int wmain(int argc, wchar_t **argv) {
    if (argc == 2 && std::wcscmp(argv[1], L"--double-free") == 0) {
        HANDLE heap = GetProcessHeap();
        void *volatile block = HeapAlloc(heap, 0, 64);
        HeapFree(heap, 0, block);
        HeapFree(heap, 0, block);
        return 0;
    }
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const ChildProgram child(self, L"--double-free");
    return child.Started() ? static_cast<int>(child.WaitForExit()) : 1;
}
