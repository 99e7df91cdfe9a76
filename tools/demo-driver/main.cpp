// demo-driver: drives tangledemo.exe from another process under the same
// wineserver (or on Windows), with the messages a user's input sends.
//
//   demo-driver wait [SECONDS]      waits until the dialog is visible
//   demo-driver close [SECONDS]     sends the dialog the system close command
//   demo-driver try EXE [SECONDS]   starts EXE, scrambles and unscrambles the
//                                   sample, closes it and wants exit code 0
//   demo-driver win98 EXE [SECONDS] starts EXE posing as Windows 98 and wants
//                                   the refusal: its box, then exit code 255
//
// SECONDS bound each wait for a window or an exit (60 unless given; a 32-bit
// Wine under emulation needs minutes).
//
// The dialog is found by its class and caption, through the window manager
// of the Windows side, never by an X window id: a Wine virtual desktop
// replaces the X window a top-level window first gets.
//
// Exit code 0 when every step passed, 1 when one failed (the line before
// says which), 2 for a wrong command line.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "main_dialog_names.h"

namespace {

const wchar_t kDialogClass[] = L"#32770";  // the system's class for dialog boxes
const char kNoSupportText[] = "Win98 No Support";
constexpr DWORD kDefaultWaitMs = 60 * 1000;

int Fail(const char *what) {
    std::printf("FAIL %s\n", what);
    return 1;
}

void Step(const char *what) {
    std::printf("ok   %s\n", what);
    std::fflush(stdout);
}

std::string Text(HWND w) {
    char buf[512] = {};
    GetWindowTextA(w, buf, sizeof buf);
    return buf;
}

struct Search {
    DWORD pid;  // 0: any process
    HWND found;
};

BOOL CALLBACK MatchDialog(HWND w, LPARAM p) {
    auto *s = reinterpret_cast<Search *>(p);
    DWORD owner = 0;
    GetWindowThreadProcessId(w, &owner);
    wchar_t cls[16] = {}, caption[64] = {};
    GetClassNameW(w, cls, 16);
    GetWindowTextW(w, caption, 64);
    if ((s->pid == 0 || owner == s->pid) && IsWindowVisible(w) && std::wcscmp(cls, kDialogClass) == 0 &&
        std::wcscmp(caption, kMainDialogCaption.Wide) == 0) {
        s->found = w;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK MatchNoSupportBox(HWND w, LPARAM p) {
    auto *s = reinterpret_cast<Search *>(p);
    DWORD owner = 0;
    GetWindowThreadProcessId(w, &owner);
    if (owner != s->pid || !IsWindowVisible(w)) return TRUE;
    for (HWND c = GetWindow(w, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT))
        if (Text(c) == kNoSupportText) {
            s->found = w;
            return FALSE;
        }
    return TRUE;
}

// Polls for a window `match` accepts until `ms` have passed or `process`
// (when given) has ended.
HWND WaitFor(WNDENUMPROC match, DWORD pid, HANDLE process, DWORD ms) {
    for (DWORD waited = 0;; waited += 50) {
        Search search{pid, nullptr};
        EnumWindows(match, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr || waited >= ms) return search.found;
        if (process != nullptr) {
            if (WaitForSingleObject(process, 50) == WAIT_OBJECT_0) return nullptr;
        } else {
            Sleep(50);
        }
    }
}

// One started program; killed on the way out if it is still running.
class Program {
public:
    explicit Program(const std::wstring &exe) {
        std::wstring line = L"\"" + exe + L"\"";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        if (!CreateProcessW(exe.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi_))
            pi_ = PROCESS_INFORMATION{};
    }
    ~Program() {
        if (pi_.hProcess == nullptr) return;
        if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(pi_.hProcess, 1);
            WaitForSingleObject(pi_.hProcess, INFINITE);
        }
        CloseHandle(pi_.hThread);
        CloseHandle(pi_.hProcess);
    }
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    bool Started() const { return pi_.hProcess != nullptr; }
    HWND Wait(WNDENUMPROC match, DWORD ms) const { return WaitFor(match, pi_.dwProcessId, pi_.hProcess, ms); }
    // STILL_ACTIVE when it has not ended within `ms`.
    DWORD ExitCode(DWORD ms) const {
        DWORD code = STILL_ACTIVE;
        if (WaitForSingleObject(pi_.hProcess, ms) == WAIT_OBJECT_0) GetExitCodeProcess(pi_.hProcess, &code);
        return code;
    }

private:
    PROCESS_INFORMATION pi_{};
};

std::string Sample() { return kSampleText.Narrow; }

int ExpectExit(const Program &program, DWORD want, DWORD ms) {
    const DWORD code = program.ExitCode(ms);
    if (code == STILL_ACTIVE) return Fail("the program did not end");
    char line[96];
    std::snprintf(line, sizeof line, "exit code %lu", static_cast<unsigned long>(code));
    if (code != want) {
        std::printf("FAIL %s, not %lu\n", line, static_cast<unsigned long>(want));
        return 1;
    }
    Step(line);
    return 0;
}

int RoundTrip(const std::wstring &exe, DWORD ms) {
    Program demo(exe);
    if (!demo.Started()) return Fail("the program could not be started");
    const HWND dialog = demo.Wait(MatchDialog, ms);
    if (dialog == nullptr) return Fail("the dialog did not appear");
    Step("the dialog appeared");

    const HWND plain = GetDlgItem(dialog, IDC_PLAIN_LABEL);
    const HWND scrambled = GetDlgItem(dialog, IDC_SCRAMBLED_LABEL);
    if (Text(plain) != Sample()) return Fail("the green label does not show the sample");
    SendMessageW(GetDlgItem(dialog, IDC_SCRAMBLE_BUTTON), BM_CLICK, 0, 0);
    const std::string tangled = Text(scrambled);
    std::printf("     scrambled: %s\n", tangled.c_str());
    if (!Text(plain).empty() || tangled.size() != kSampleText.Length || tangled == Sample())
        return Fail("scrambling did not move the sample, scrambled, to the dark red label");
    Step("scrambled");
    SendMessageW(GetDlgItem(dialog, IDC_UNSCRAMBLE_BUTTON), BM_CLICK, 0, 0);
    if (Text(plain) != Sample() || !Text(scrambled).empty())
        return Fail("unscrambling did not give the sample back on the green label");
    Step("unscrambled: the sample is back");

    PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    return ExpectExit(demo, 0, ms);
}

// Wine reports the Windows version named under AppDefaults for one program
// name; the value is removed again when this ends.
class PoseAsWindows98 {
public:
    explicit PoseAsWindows98(const std::wstring &exe)
        : key_(L"Software\\Wine\\AppDefaults\\" + exe.substr(exe.find_last_of(L"\\/") + 1)) {
        RegSetKeyValueW(HKEY_CURRENT_USER, key_.c_str(), L"Version", REG_SZ, L"win98", sizeof L"win98");
    }
    ~PoseAsWindows98() { RegDeleteKeyValueW(HKEY_CURRENT_USER, key_.c_str(), L"Version"); }
    PoseAsWindows98(const PoseAsWindows98 &) = delete;
    PoseAsWindows98 &operator=(const PoseAsWindows98 &) = delete;

private:
    std::wstring key_;
};

int RefusesWindows98(const std::wstring &exe, DWORD ms) {
    PoseAsWindows98 pose(exe);
    Program demo(exe);
    if (!demo.Started()) return Fail("the program could not be started");
    const HWND box = demo.Wait(MatchNoSupportBox, ms);
    if (box == nullptr) return Fail("posing as Windows 98, no \"Win98 No Support\" box appeared");
    Step("posing as Windows 98: \"Win98 No Support\"");
    PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    return ExpectExit(demo, 255, ms);
}

DWORD Milliseconds(const wchar_t *seconds) { return static_cast<DWORD>(std::wcstoul(seconds, nullptr, 10)) * 1000; }

int Usage() {
    std::fprintf(stderr, "usage: demo-driver wait|close [SECONDS] | try|win98 EXE [SECONDS]\n");
    return 2;
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
    if (argc < 2) return Usage();
    const std::wstring command = argv[1];
    if ((command == L"wait" || command == L"close") && argc <= 3) {
        const HWND dialog = WaitFor(MatchDialog, 0, nullptr, argc == 3 ? Milliseconds(argv[2]) : kDefaultWaitMs);
        if (dialog == nullptr) return Fail("the dialog did not appear");
        if (command == L"close") PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
        return 0;
    }
    if ((command != L"try" && command != L"win98") || argc < 3 || argc > 4) return Usage();
    const DWORD wait = argc == 4 ? Milliseconds(argv[3]) : kDefaultWaitMs;
    wchar_t full[MAX_PATH];
    if (GetFullPathNameW(argv[2], MAX_PATH, full, nullptr) == 0) return Usage();
    return command == L"try" ? RoundTrip(full, wait) : RefusesWindows98(full, wait);
}
