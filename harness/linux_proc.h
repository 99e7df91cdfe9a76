// What Linux knows about the processes of a Wine session, read from /proc
// through Wine's Z: drive (the root of the Linux file system). Used by the
// benchmark driver and by the reliability tests.
//
// Why not the Windows APIs: under Wine, GetProcessTimes of another process
// answers with a fixed value, and the working set that GetProcessMemoryInfo
// reports is the kernel's VmRSS, a counter that is only brought up to date
// in batches of dozens of pages. The wineserver, which does much of the work
// of every message call, is not a Windows process at all.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace linux_proc {

inline std::string ReadSmallFile(const std::wstring &path) {
    HANDLE f =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return {};
    // procfs reports a size of 0: read until the end.
    std::string text;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(f, buf, sizeof buf, &n, nullptr) && n > 0) text.append(buf, n);
    CloseHandle(f);
    return text;
}

inline std::wstring ProcPath(unsigned pid) { return L"Z:\\proc\\" + std::to_wstring(pid); }

// CPU time of a Linux process in nanoseconds: the scheduler's exact run time
// (schedstat's first field) summed over its threads. -1 when it is gone.
inline double CpuNs(unsigned pid) {
    if (pid == 0) return -1;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((ProcPath(pid) + L"\\task\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return -1;
    double total = 0;
    bool any = false;
    do {
        if (found.cFileName[0] < L'0' || found.cFileName[0] > L'9') continue;
        const std::string stat = ReadSmallFile(ProcPath(pid) + L"\\task\\" + found.cFileName + L"\\schedstat");
        if (stat.empty()) continue;
        total += std::strtod(stat.c_str(), nullptr);
        any = true;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return any ? total : -1;
}

// A resident size in KiB, counted page by page (smaps_rollup walks the page
// tables, so it is exact): "Rss" for all of it, "Anonymous" for the part
// that is not backed by a file (heaps, stacks: where a leak shows). -1 when
// the process is gone.
inline double ResidentKiB(unsigned pid, const char *field = "Rss") {
    if (pid == 0) return -1;
    const std::string rollup = ReadSmallFile(ProcPath(pid) + L"\\smaps_rollup");
    const std::string key = std::string("\n") + field + ":";
    const size_t at = rollup.find(key);
    if (at == std::string::npos) return -1;
    return std::strtod(rollup.c_str() + at + key.size(), nullptr);
}

// A word to give a started program as an argument, unique to that start,
// by which FindPid finds its Linux process. The programs measured here
// ignore their arguments.
inline std::wstring NewRunTag() {
    // Windows process ids are the wineserver's, and other sessions on the
    // machine hand out the same ones; this process's Linux pid is its own.
    const std::string self = ReadSmallFile(L"Z:\\proc\\self\\stat");
    const unsigned long linuxPid = std::strtoul(self.c_str(), nullptr, 10);
    static LONG s_runs = 0;
    return L"tangle-run-" + std::to_wstring(linuxPid) + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(InterlockedIncrement(&s_runs));
}

// The Linux process of the Windows program started with `tag` among its
// arguments: Wine gives that process the Windows command line, split into
// arguments, as its own. 0 when there is none.
inline unsigned FindPid(const std::wstring &tag) {
    const std::string wanted(tag.begin(), tag.end());  // the tag is ASCII
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(L"Z:\\proc\\*", &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    unsigned match = 0;
    do {
        wchar_t *end = nullptr;
        const unsigned long pid = std::wcstoul(found.cFileName, &end, 10);
        if (end == found.cFileName || *end != 0) continue;
        const std::string line = ReadSmallFile(ProcPath(pid) + L"\\cmdline");
        // Arguments end in a zero byte each; the first is the program.
        for (size_t at = line.find('\0'); at != std::string::npos && at + 1 < line.size();
             at = line.find('\0', at + 1)) {
            if (line.compare(at + 1, wanted.size() + 1, wanted.c_str(), wanted.size() + 1) == 0) {
                match = static_cast<unsigned>(pid);
                break;
            }
        }
    } while (match == 0 && FindNextFileW(search, &found));
    FindClose(search);
    return match;
}

}  // namespace linux_proc
