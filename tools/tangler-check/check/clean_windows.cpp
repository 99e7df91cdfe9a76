#include "clean_windows.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <set>
#include <utility>

#include "console.h"
#include "library.h"
#include "pe_image.h"
#include "proc_address.h"
#include "windows_versions.h"

namespace {

// The program's oldest Windows: XP for the 32-bit program, XP x64 for the
// 64-bit one (the floors its build writes into its headers).
constexpr unsigned kFloor = sizeof(void *) == 8 ? 0x0502 : kWindowsXp;

// The DLLs that every Windows the program supports ships (windows_versions.h).
const std::set<std::string> kWindowsDlls(kSystemDlls, kSystemDlls + kSystemDllCount);

// What a DLL that Windows XP lacks is, where it is well known, and what to
// do about it.
struct KnownDll {
    const char *prefix;  // its name, or the start of a family's names; lower case
    const char *what;
    bool runtime;  // a language's runtime, which an author ships or links statically
};

const KnownDll kKnownDlls[] = {
    {"vcruntime140", "the Visual C++ 2015-2022 runtime", true},
    {"msvcp140", "the Visual C++ 2015-2022 runtime", true},
    {"concrt140", "the Visual C++ 2015-2022 runtime", true},
    {"vccorlib140", "the Visual C++ 2015-2022 runtime", true},
    {"msvcr120", "the Visual C++ 2013 runtime", true},
    {"msvcp120", "the Visual C++ 2013 runtime", true},
    {"msvcr110", "the Visual C++ 2012 runtime", true},
    {"msvcp110", "the Visual C++ 2012 runtime", true},
    {"msvcr100", "the Visual C++ 2010 runtime", true},
    {"msvcp100", "the Visual C++ 2010 runtime", true},
    {"msvcr90", "the Visual C++ 2008 runtime", true},
    {"msvcp90", "the Visual C++ 2008 runtime", true},
    {"msvcr80", "the Visual C++ 2005 runtime", true},
    {"msvcp80", "the Visual C++ 2005 runtime", true},
    {"msvcr71", "the Visual C++ .NET 2003 runtime", true},
    {"msvcp71", "the Visual C++ .NET 2003 runtime", true},
    {"ucrtbase", "the Universal C Runtime, which Windows ships from Windows 10 on (7 and 8.1 get it as an update)",
     true},
    {"api-ms-win-crt-",
     "the Universal C Runtime, which Windows ships from Windows 10 on (7 and 8.1 get it as an update)", true},
    {"api-ms-win-", "an API set, which Windows resolves only from Windows 7 on", false},
    {"ext-ms-win-", "an API set, which Windows resolves only from Windows 8 on", false},
    {"libgcc_s_", "MinGW's GCC runtime (libgcc)", true},
    {"libstdc++", "MinGW's C++ runtime (libstdc++)", true},
    {"libwinpthread", "MinGW's threads library (winpthreads)", true},
    {"mingwm10", "mingw.org's threads runtime", true},
    {"libc++", "LLVM's C++ runtime (libc++)", true},
    {"libunwind", "LLVM's unwinder (libunwind)", true},
    {"cygwin1", "the Cygwin runtime", true},
    {"msys-2.0", "the MSYS2 runtime", true},
    {"bcrypt.dll", "a part of Windows since Windows Vista", false},
    {"ncrypt.dll", "a part of Windows since Windows Vista", false},
    {"dwmapi.dll", "a part of Windows since Windows Vista", false},
    {"dxgi.dll", "a part of Windows since Windows Vista", false},
    {"propsys.dll", "a part of Windows since Windows Vista", false},
    {"winhttp.dll", "a part of Windows since Windows XP SP1 and Server 2003", false},
    {"d2d1.dll", "a part of Windows since Windows 7", false},
    {"dwrite.dll", "a part of Windows since Windows 7", false},
    {"d3d11.dll", "a part of Windows since Windows 7", false},
};

const KnownDll *Known(const std::string &lower) {
    for (const KnownDll &known : kKnownDlls)
        if (lower.compare(0, std::char_traits<char>::length(known.prefix), known.prefix) == 0) return &known;
    return nullptr;
}

std::string Lower(std::string text) {
    for (auto &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::wstring FolderOf(const std::wstring &path) { return path.substr(0, path.find_last_of(L'\\') + 1); }

// Whether this process runs under Wine, which supplies builtin copies of
// many DLLs that Windows itself does not ship.
bool UnderWine() { return ProcAddress<void()>(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// Where the loaded DLL `name` comes from, when it is loaded: "a builtin copy
// that Wine supplies" (Wine marks the files of its own DLLs at offset 0x40),
// or the file's path.
std::string Provenance(const std::string &name) {
    HMODULE module = GetModuleHandleW(Wide(name).c_str());
    if (module == nullptr) return {};
    wchar_t path[MAX_PATH * 2];
    const DWORD n = GetModuleFileNameW(module, path, MAX_PATH * 2);
    if (n == 0 || n >= MAX_PATH * 2) return {};
    char head[0x60] = {};
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD got = 0;
    if (file != INVALID_HANDLE_VALUE) {
        ReadFile(file, head, sizeof head, &got, nullptr);
        CloseHandle(file);
    }
    const std::string marker(head + 0x40, got >= 0x50 ? 16 : 0);
    if (UnderWine() && (marker == "Wine builtin DLL" || marker.compare(0, 16, "Wine placeholder") == 0))
        return "a builtin copy that Wine supplies";
    return Utf8(std::wstring(path, n));
}

// What is wrong with a DLL that is neither a part of every Windows nor
// beside the library.
std::string MissingOnACleanWindows(const std::string &importer, const std::string &dll) {
    const KnownDll *known = Known(Lower(dll));
    std::string text = importer + " imports from " + dll;
    if (known != nullptr) text += std::string(", ") + known->what;
    text += ", which not every Windows that the program supports ships, and which is not beside it";
    const std::string from = Provenance(dll);
    if (from == "a builtin copy that Wine supplies")
        text += ": it loaded here only because Wine supplies a builtin copy of it, which Windows does not";
    else if (!from.empty())
        text += ": it loaded here from " + from + ", which a user's Windows does not have";
    if (known != nullptr && !known->runtime)
        return text + "; so Windows refuses to start the program where it is missing: use what " + WindowsName(kFloor) +
               " has, or load it at run time and do without it where it is missing";
    return text +
           "; so Windows refuses to start the program where it is missing: ship it beside the program, or "
           "link the runtime statically (/MT, -static)";
}

// The functions that `imported` takes from a DLL of Windows' own but that
// the program's oldest Windows lacks, with the first Windows that has each.
std::string NewerFunctions(const std::string &importer, const PeImport &imported) {
    std::vector<std::string> newer;
    for (const std::string &function : imported.functions) {
        const unsigned version = WindowsVersionOf(function);
        if (version > kFloor) newer.push_back(function + " (" + WindowsName(version) + ")");
    }
    if (newer.empty()) return {};
    return importer + " imports " + Listed(newer) + " from " + imported.dll + ", which " + WindowsName(kFloor) +
           ", the program's oldest, lacks: Windows would refuse to start the program there; call " +
           (newer.size() == 1 ? "it" : "them") + " through GetProcAddress and do without " +
           (newer.size() == 1 ? "it" : "them") + " where missing, or use what " + WindowsName(kFloor) + " has";
}

}  // namespace

CheckOutcome RunsOnACleanWindows(const Library &library) {
    const std::wstring folder = FolderOf(library.path);
    std::vector<std::string> problems, shipped, systemDlls;
    std::set<std::string> seen;
    // The library, then each DLL beside it that it (or one of those)
    // imports: read from their files, as Windows' loader reads them.
    std::deque<std::pair<std::string, std::wstring>> files = {{Utf8(library.path.substr(folder.size())), library.path}};
    while (!files.empty()) {
        const auto [name, path] = files.front();
        files.pop_front();
        const PeFile pe = ReadPeFile(path);
        if (pe.openError != 0 || !pe.problem.empty()) {
            problems.push_back("tangler-check cannot read " + name +
                               "'s imports: " + (pe.openError != 0 ? WindowsErrorText(pe.openError) : pe.problem));
            continue;
        }
        for (const PeImport &imported : pe.importTable) {
            const std::string lower = Lower(imported.dll);
            if (kWindowsDlls.count(lower) != 0) {
                if (seen.insert(lower).second) systemDlls.push_back(imported.dll);
                const std::string newer = NewerFunctions(name, imported);
                if (!newer.empty()) problems.push_back(newer);
                continue;
            }
            if (!seen.insert(lower).second) continue;
            const std::wstring beside = folder + Wide(imported.dll);
            if (GetFileAttributesW(beside.c_str()) != INVALID_FILE_ATTRIBUTES) {
                shipped.push_back(imported.dll);
                files.emplace_back(imported.dll, beside);
                continue;
            }
            problems.push_back(MissingOnACleanWindows(name, imported.dll));
        }
    }
    if (!problems.empty()) {
        std::string text;
        for (const std::string &problem : problems) text += (text.empty() ? "" : "; and ") + problem;
        return {false, text};
    }
    std::string text = systemDlls.empty() ? std::string("it imports nothing from Windows")
                                          : "every DLL it imports from Windows (" + Listed(systemDlls) +
                                                ") comes with every Windows from " + WindowsName(kFloor) +
                                                " on, and every function it takes from them is in " +
                                                WindowsName(kFloor) + ", the program's oldest";
    if (!shipped.empty())
        text += "; note: it imports from " + Listed(shipped) + (shipped.size() == 1 ? ", which lies" : ", which lie") +
                " beside it: ship " + (shipped.size() == 1 ? "it" : "them") + " with TANGLER.DLL, beside the program";
    return {true, text};
}
