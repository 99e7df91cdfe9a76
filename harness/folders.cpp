/*
 * Builds folder paths from the running program's own file path.
 */
#include "folders.h"

#include <windows.h>

std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH * 2];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
    // A failed or truncated read gives an empty path, and then an empty folder, since npos + 1 is
    // 0.
    const std::wstring file(path, n < MAX_PATH * 2 ? n : 0);
    return file.substr(0, file.find_last_of(L"\\/") + 1);
}

std::wstring DoubleFolder(const std::string &name) {
    return ProgramFolder() + L"doubles\\" + std::wstring(name.begin(), name.end()) + L"\\";
}
