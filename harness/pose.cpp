/*
 * Builds the pose in the constructor, one step after another: a new folder, the program's copy,
 * the library's copy, the registry key, its value. Each thing made is recorded in its own member,
 * and the first failure fills error_ and ends the work. The destructor goes by those members, so
 * it also undoes a pose that failed half-way.
 */
#include "pose.h"

namespace {

// Keeps the last separator: C:\a\b.exe gives C:\a\. Without a separator npos + 1 wraps to 0,
// giving an empty folder.
std::wstring FolderOf(const std::wstring &path) { return path.substr(0, path.find_last_of(L"\\/") + 1); }

std::wstring StemOf(const std::wstring &path) {
    const std::wstring name = path.substr(path.find_last_of(L"\\/") + 1);
    return name.substr(0, name.find_last_of(L'.'));
}

std::wstring ErrorText(const wchar_t *what, DWORD error) {
    return std::wstring(what) + L" (error " + std::to_wstring(error) + L")";
}

}  // namespace

PosedCopy::PosedCopy(const std::wstring &exe, const std::wstring &version) {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0 || n > MAX_PATH) {
        error_ = ErrorText(L"no folder for temporary files", GetLastError());
        return;
    }
    // A name no other pose has now: a killed pose leaves its folder behind,
    // and process ids come round again.
    static LONG s_poses = 0;
    std::wstring unique, folder;
    for (int attempt = 0;; ++attempt) {
        unique = std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount()) + L"-" +
                 std::to_wstring(InterlockedIncrement(&s_poses));
        folder = std::wstring(temp) + L"tangle-pose-" + unique + L"\\";
        if (CreateDirectoryW(folder.c_str(), nullptr)) break;
        if (GetLastError() != ERROR_ALREADY_EXISTS || attempt == 100) {
            error_ = ErrorText(L"cannot make the folder for the posing copy", GetLastError());
            return;
        }
    }
    folder_ = folder;
    // This name is also the registry key's, so the unique part keeps two poses of one program
    // apart.
    const std::wstring name = StemOf(exe) + L"-as-" + version + L"-" + unique + L".exe";
    if (!CopyFileW(exe.c_str(), (folder + name).c_str(), TRUE)) {
        error_ = ErrorText(L"cannot copy the program", GetLastError());
        return;
    }
    exe_ = folder + name;
    if (!CopyFileW((FolderOf(exe) + L"TANGLER.DLL").c_str(), (folder + L"TANGLER.DLL").c_str(), TRUE)) {
        error_ = ErrorText(L"cannot copy the TANGLER.DLL beside the program", GetLastError());
        return;
    }
    library_ = folder + L"TANGLER.DLL";

    const std::wstring key = L"Software\\Wine\\AppDefaults\\" + name;
    HKEY opened = nullptr;
    LONG status =
        RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened, nullptr);
    if (status != ERROR_SUCCESS) {
        error_ = ErrorText(L"cannot make the registry key of the pose", static_cast<DWORD>(status));
        return;
    }
    // Recorded before the value is set, so the key is deleted even if that fails.
    key_ = key;
    // The size is in bytes and counts the terminator: win98 takes (5 + 1) * 2 = 12.
    status = RegSetValueExW(opened, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE *>(version.c_str()),
                            static_cast<DWORD>((version.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(opened);
    if (status != ERROR_SUCCESS)
        error_ = ErrorText(L"cannot set the Windows version of the pose", static_cast<DWORD>(status));
}

PosedCopy::~PosedCopy() {
    if (!key_.empty()) RegDeleteKeyW(HKEY_CURRENT_USER, key_.c_str());
    // The files go before the folder, since RemoveDirectoryW removes only an empty one. A copy
    // still running cannot be deleted, so it must have ended by now.
    if (!library_.empty()) DeleteFileW(library_.c_str());
    if (!exe_.empty()) DeleteFileW(exe_.c_str());
    if (!folder_.empty()) RemoveDirectoryW(folder_.c_str());
}
