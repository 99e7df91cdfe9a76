#include "windows_versions.h"

#include <cstring>

unsigned WindowsVersionOf(const std::string &function) {
    std::size_t low = 0, high = kNewerWindowsFunctionCount;
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        const int order = std::strcmp(kNewerWindowsFunctions[middle].name, function.c_str());
        if (order == 0) return kNewerWindowsFunctions[middle].version;
        if (order < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return kWindowsXp;
}

const char *WindowsName(unsigned version) {
    switch (version) {
    case 0x0501:
        return "Windows XP";
    case 0x0502:
        return "Windows XP x64";
    case 0x0600:
        return "Windows Vista";
    case 0x0601:
        return "Windows 7";
    case 0x0602:
        return "Windows 8";
    case 0x0603:
        return "Windows 8.1";
    case 0x0A00:
        return "Windows 10";
    default:
        return "a later Windows";
    }
}
