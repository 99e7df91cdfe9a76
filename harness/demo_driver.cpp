// demo-driver: drives tangledemo.exe from another process under the same
// wineserver (or on Windows), with the messages a user's input sends. The
// run command's closer, and the user's steps of the release ZIP check and
// the 32-bit smoke.
//
//   demo-driver wait [SECONDS]      waits until the dialog is visible and
//                                   painted (both labels in their colours);
//                                   under Wine, then prints the X window
//                                   that shows its desktop ("desktop X
//                                   window N")
//   demo-driver close [SECONDS]     sends the dialog the system close command
//   demo-driver try EXE [SECONDS]   starts EXE, scrambles and unscrambles the
//                                   sample, closes it and wants exit code 0
//   demo-driver win98 EXE [SECONDS] starts a copy of EXE posing as Windows 98
//                                   and wants the refusal: its box, then exit
//                                   code 255
//   demo-driver pose EXE [SECONDS]  the same up to the box, and then waits to
//                                   be killed with the pose set (a pose step
//                                   killed half way, for check-run.sh)
//
// SECONDS bound each wait for a window, an answer or an exit (60 unless
// given). A wait that reaches it is reported as a hang.
//
// Exit code 0 when every step passed, 1 when one failed (the line before
// says which), 2 for a wrong command line.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "child_program.h"
#include "dialogs.h"
#include "pose.h"
#include "program_names.h"
#include "waits.h"
#include "utf8.h"

namespace {

int Fail(const char *what) {
    std::printf("FAIL %s\n", what);
    return 1;
}

void Step(const char *what) {
    std::printf("ok   %s\n", what);
    std::fflush(stdout);
}

int ExpectExit(const ChildProgram &program, DWORD want) {
    const DWORD code = program.WaitForExit();
    if (code == STILL_ACTIVE) {
        std::printf("FAIL the program did not end within %lu s: it hangs\n",
                    static_cast<unsigned long>(HangMs() / 1000));
        return 1;
    }
    if (code != want) {
        std::printf("FAIL exit code %lu, not %lu\n", static_cast<unsigned long>(code),
                    static_cast<unsigned long>(want));
        return 1;
    }
    std::printf("ok   exit code %lu\n", static_cast<unsigned long>(code));
    return 0;
}

int CannotStart(const ChildProgram &program) {
    std::printf("FAIL the program could not be started (error %lu)\n",
                static_cast<unsigned long>(program.StartError()));
    return 1;
}

int RoundTrip(const std::wstring &exe) {
    ChildProgram demo(exe);
    if (!demo.Started()) return CannotStart(demo);
    if (demo.WaitForMainDialog() == nullptr) return Fail("the dialog did not appear");
    Step("the dialog appeared");

    const std::wstring sample = Wide(SampleText);
    if (demo.Label(IDC_PLAIN_LABEL) != sample) return Fail("the green label does not show the sample");
    if (!demo.Click(IDC_SCRAMBLE_BUTTON)) return Fail("the scramble click was not answered: the program hangs");
    const std::wstring tangled = demo.Label(IDC_SCRAMBLED_LABEL);
    std::printf("     scrambled: %ls\n", tangled.c_str());
    if (!demo.Label(IDC_PLAIN_LABEL).empty() || tangled.size() != sample.size() || tangled == sample)
        return Fail("scrambling did not move the sample, scrambled, to the dark red label");
    Step("scrambled");
    if (!demo.Click(IDC_UNSCRAMBLE_BUTTON)) return Fail("the unscramble click was not answered: the program hangs");
    if (demo.Label(IDC_PLAIN_LABEL) != sample || !demo.Label(IDC_SCRAMBLED_LABEL).empty())
        return Fail("unscrambling did not give the sample back on the green label");
    Step("unscrambled: the sample is back");
    SendSystemClose(demo.Dialog());
    return ExpectExit(demo, 0);
}

int RefusesWindows98(const std::wstring &exe, bool hold) {
    PosedCopy pose(exe, L"win98");
    if (!pose.Ready()) {
        std::printf("FAIL cannot pose as Windows 98: %ls\n", pose.Error().c_str());
        return 1;
    }
    ChildProgram demo(pose.Exe());
    if (!demo.Started()) return CannotStart(demo);
    const HWND box = demo.WaitForWindow(IsNoSupportBox);
    if (box == nullptr) {
        std::printf("FAIL posing as Windows 98, no \"%s\" box appeared\n", kNoSupportText.Bytes);
        return 1;
    }
    for (HWND window : VisibleWindowsOf(demo.ProcessId()))
        if (IsMainDialog(window)) return Fail("posing as Windows 98, the main dialog appeared too");
    std::printf("ok   posing as Windows 98: refused with \"%s\"\n", kNoSupportText.Bytes);
    std::fflush(stdout);
    if (hold) {
        Sleep(HangMs());
        return Fail("held the pose for the whole hang bound without being killed");
    }
    PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    return ExpectExit(demo, 255);
}

int Usage() {
    std::fprintf(stderr, "usage: demo-driver wait|close [SECONDS] | try|win98|pose EXE [SECONDS]\n");
    return 2;
}

// SECONDS in milliseconds; 0 when it is no whole number of seconds from 1
// to a day.
DWORD BoundMs(const wchar_t *seconds) {
    wchar_t *end = nullptr;
    const unsigned long n = std::wcstoul(seconds, &end, 10);
    if (end == seconds || *end != 0 || n == 0 || n > 24 * 3600) return 0;
    return static_cast<DWORD>(n * 1000);
}

// wait: until the dialog is visible and painted; close: sends it the system
// close command.
int OnDialog(bool close) {
    HWND dialog = nullptr;
    if (!WaitUntil([&] { return (dialog = FindMainDialog()) != nullptr; }, 50))
        return Fail("the dialog did not appear");
    if (!close && !WaitUntil([&] { return LabelsPainted(dialog); }, 50))
        return Fail("the dialog appeared, but its labels were not painted in their colours");
    if (close) {
        SendSystemClose(dialog);
        return 0;
    }
    // Wine's X11 driver keeps the X window of each window it shows as a
    // property of the window: the desktop window's is the X window of the
    // virtual desktop the dialog is on, whatever Wine names it (the run
    // command's screenshot takes it). Windows has no such property.
    const HANDLE x11 = GetPropW(GetDesktopWindow(), L"__wine_x11_whole_window");
    if (x11 != nullptr)
        std::printf("desktop X window %lu\n", static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(x11)));
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
    if (argc < 2) return Usage();
    const std::wstring command = argv[1];
    const bool onDialog = command == L"wait" || command == L"close";
    if (!onDialog && command != L"try" && command != L"win98" && command != L"pose") return Usage();
    // SECONDS follows the command, or the command's EXE.
    const int boundAt = onDialog ? 2 : 3;
    if (argc < boundAt || argc > boundAt + 1) return Usage();
    if (argc > boundAt) {
        const DWORD boundMs = BoundMs(argv[boundAt]);
        if (boundMs == 0) return Usage();
        SetHangMs(boundMs);
    }
    if (onDialog) return OnDialog(command == L"close");
    wchar_t full[MAX_PATH];
    const DWORD n = GetFullPathNameW(argv[2], MAX_PATH, full, nullptr);
    if (n == 0 || n >= MAX_PATH) return Usage();
    return command == L"try" ? RoundTrip(full) : RefusesWindows98(full, command == L"pose");
}
