// version-probe.exe: what a program is told about the Windows it runs on,
// as its exit code, for a test that starts a copy of it under a pose
// (harness/pose.h) to see that the pose took effect. GetVersionExW answers
// what the program sees: without a compatibility section in the manifest,
// Windows 8.1 and later report 6.2 to it. RtlGetVersion is not held back
// that way and answers the version the system is.
//
// The exit code: bits 28-31 the platform id, 24-27 the major and 16-23 the
// minor version that GetVersionExW reports, 8-15 and 0-7 the major and
// minor version of RtlGetVersion (0.0 where it cannot be called).
#include <windows.h>

#include "proc_address.h"

namespace {

// ntdll's own, which no header of the C runtime's declares in this form.
extern "C" LONG WINAPI RtlGetVersion(OSVERSIONINFOW *version);

}  // namespace

int main() {
    OSVERSIONINFOW seen{};
    seen.dwOSVersionInfoSize = sizeof seen;
    if (!GetVersionExW(&seen)) return 0;
    OSVERSIONINFOW system{};
    system.dwOSVersionInfoSize = sizeof system;
    const auto rtlGetVersion = ProcAddress<decltype(RtlGetVersion)>(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion");
    if (rtlGetVersion == nullptr || rtlGetVersion(&system) != 0) system = OSVERSIONINFOW{};
    return static_cast<int>((seen.dwPlatformId & 0xF) << 28 | (seen.dwMajorVersion & 0xF) << 24 |
                            (seen.dwMinorVersion & 0xFF) << 16 | (system.dwMajorVersion & 0xFF) << 8 |
                            (system.dwMinorVersion & 0xFF));
}
