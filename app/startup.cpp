#include "startup.h"

#include <commctrl.h>
#include <objbase.h>

#include "byte_string.h"
#include "command_line.h"
#include "fpu.h"
#include "main_dialog.h"
#include "proc_address.h"
#include "program_names.h"
#include "scramble_state.h"
#include "thread_settings.h"

namespace {

constexpr ByteLiteral kCommonControlsDll("COMCTL32.DLL");
constexpr ByteLiteral kInitCommonControlsEx("InitCommonControlsEx");

constexpr DWORD kStartupControlClasses = ICC_LISTVIEW_CLASSES | ICC_TREEVIEW_CLASSES | ICC_BAR_CLASSES |
                                         ICC_TAB_CLASSES | ICC_PROGRESS_CLASS | ICC_HOTKEY_CLASS |
                                         ICC_PAGESCROLLER_CLASS | ICC_NATIVEFNTCTL_CLASS | ICC_STANDARD_CLASSES;
static_assert(kStartupControlClasses == 0x706F, "start-up control classes");

constexpr DWORD kAppControlClasses = ICC_WIN95_CLASSES | ICC_DATE_CLASSES | ICC_INTERNET_CLASSES;
static_assert(kAppControlClasses == 0x9FF, "second initialisation's control classes");

constexpr std::int32_t kExitRefused = 255;

// Whether this thread joined a COM apartment at start-up, and so must leave
// it at shut-down.
bool g_comJoined = false;

bool IsNtFamily() {
    // Zeroed first: a failed query reads as platform 0 and is refused.
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    GetVersionExA(&version);
    return version.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

int ShowModeFromStartupInfo() {
    STARTUPINFOA info{};
    info.cb = sizeof info;
    GetStartupInfoA(&info);
    return (info.dwFlags & STARTF_USESHOWWINDOW) != 0 ? info.wShowWindow : SW_SHOWDEFAULT;
}

}  // namespace

void ProcessStartup() {
    if (!IsNtFamily()) {
        // A null caption gives the system's default one.
        MessageBoxA(nullptr, Data(kNoSupportText.View()), nullptr, MB_OK | MB_TASKMODAL | MB_SETFOREGROUND);
        ExitProcess(kExitRefused);
    }
    // Read as a classic Windows main routine is given them, and handed to
    // AppMain, which ignores both: intended, and kept.
    const int showMode = ShowModeFromStartupInfo();
    const wchar_t *commandTail = CommandTail(GetCommandLineW());
    const HINSTANCE instance = GetModuleHandleW(nullptr);

    // The main thread's settings block stays, though nothing reads it back:
    // the program's conversions and its dialog rely on what it holds, and
    // without it the process ends with 255, showing nothing.
    if (!SetUpThreadSettings()) ExitProcess(kExitRefused);

    g_comJoined = JoinComApartment();
    const INITCOMMONCONTROLSEX classes = {sizeof(INITCOMMONCONTROLSEX), kStartupControlClasses};
    InitCommonControlsEx(&classes);

    ResetScrambleState();
    SetFpuControlWord(kProgramFpuControlWord);

    ProcessShutdown(AppMain(instance, nullptr, commandTail, showMode));
}

bool JoinComApartment() {
    // S_FALSE (already in a single-threaded apartment) also counts a use
    // that must be balanced; a failure, such as RPC_E_CHANGED_MODE on a
    // thread that is in the multithreaded apartment, does not.
    return SUCCEEDED(CoInitialize(nullptr));
}

void LeaveComApartment(bool joined) {
    if (joined) CoUninitialize();
}

std::int32_t AppMain(HINSTANCE, HINSTANCE, const wchar_t *, int) {
    // The common controls' second initialisation, after start-up's, is
    // intended and stays: other classes, through the library loaded by name.
    // It is imported as well, so FreeLibrary below only drops this extra
    // reference. Loader calls may run DLL start-up code that loads its own
    // floating-point mode, hence each RestoreFpuMode.
    HMODULE commonControls = LoadLibraryA(AnsiArgument(kCommonControlsDll).Get());
    RestoreFpuMode();
    if (commonControls != nullptr) {
        const auto initialise =
            ProcAddress<decltype(InitCommonControlsEx)>(commonControls, AnsiArgument(kInitCommonControlsEx).Get());
        RestoreFpuMode();
        if (initialise != nullptr) {
            const INITCOMMONCONTROLSEX classes = {sizeof(INITCOMMONCONTROLSEX), kAppControlClasses};
            initialise(&classes);
        } else {
            InitCommonControls();
        }
        RestoreFpuMode();
        FreeLibrary(commonControls);
        RestoreFpuMode();
    }
    ShowMainDialog(nullptr);
    return 0;
}

void ProcessShutdown(std::int32_t exitCode) {
    ReleaseScrambleState();
    ReleaseThreadSettings();
    LeaveComApartment(g_comJoined);
    ExitProcess(static_cast<UINT>(exitCode));
}
