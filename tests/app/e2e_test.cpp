// End-to-end: starts the real tangledemo.exe and drives it from outside,
// with window messages, as a user's input and other programs would.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace {

const wchar_t kCaption[] = L"DEMO CALLING   TANGLE.DLL";
const std::wstring kSample = L"abcdefghijklmnopqrstuvwxyzABCEDEGHIJKLMNOPQRSTUVWXYZ";
constexpr DWORD kTimeoutMs = 20000;

std::wstring Folder() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path);
    return p.substr(0, p.find_last_of(L"\\/") + 1);
}

std::wstring Text(HWND w) {
    wchar_t buf[512] = {};
    GetWindowTextW(w, buf, 512);
    return buf;
}

std::wstring ClassOf(HWND w) {
    wchar_t buf[64] = {};
    GetClassNameW(w, buf, 64);
    return buf;
}

struct WindowSearch {
    DWORD pid;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectWindow(HWND w, LPARAM p) {
    auto *s = reinterpret_cast<WindowSearch *>(p);
    DWORD owner = 0;
    GetWindowThreadProcessId(w, &owner);
    if (owner == s->pid && IsWindowVisible(w)) s->found.push_back(w);
    return TRUE;
}

// The visible top-level windows of one process.
std::vector<HWND> WindowsOf(DWORD pid) {
    WindowSearch search{pid, {}};
    EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND WaitForWindow(DWORD pid, HANDLE process, const std::function<bool(HWND)> &match) {
    for (DWORD waited = 0; waited < kTimeoutMs; waited += 20) {
        for (HWND w : WindowsOf(pid))
            if (match(w)) return w;
        if (WaitForSingleObject(process, 20) == WAIT_OBJECT_0) return nullptr;
    }
    return nullptr;
}

// One run of the program; ended by the test, or killed when the test fails.
struct Demo {
    PROCESS_INFORMATION pi{};
    HWND dialog = nullptr;

    explicit Demo(const std::wstring &exe, const std::wstring &args = L"") {
        std::wstring line = L"\"" + exe + L"\"" + (args.empty() ? L"" : L" " + args);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        if (!CreateProcessW(exe.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
            pi = PROCESS_INFORMATION{};
    }
    ~Demo() {
        if (pi.hProcess == nullptr) return;
        if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(pi.hProcess, 1);
            WaitForSingleObject(pi.hProcess, kTimeoutMs);
        }
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    bool Started() const { return pi.hProcess != nullptr; }
    HWND WaitForDialog() {
        dialog = WaitForWindow(pi.dwProcessId, pi.hProcess,
                               [](HWND w) { return ClassOf(w) == L"#32770" && Text(w) == kCaption; });
        return dialog;
    }
    HWND Item(int id) const { return GetDlgItem(dialog, id); }
    std::wstring Label(int id) const { return Text(Item(id)); }
    void Click(int id) const { SendMessageW(Item(id), BM_CLICK, 0, 0); }
    // Posted messages are handled in the program's own time; give them a
    // while, and tell whether the program is still there afterwards.
    bool StillRunningAfter(DWORD ms) const { return WaitForSingleObject(pi.hProcess, ms) == WAIT_TIMEOUT; }
    bool Running() const { return WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT; }
    DWORD WaitForExit() const {
        DWORD code = STILL_ACTIVE;
        if (WaitForSingleObject(pi.hProcess, kTimeoutMs) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
        return code;
    }
};

class EndToEndTest : public ::testing::Test {
protected:
    std::wstring exe = Folder() + L"tangledemo.exe";
};

TEST_F(EndToEndTest, ShowsTheCaptionAndSixControls) {
    Demo demo(exe);
    ASSERT_TRUE(demo.Started());
    ASSERT_NE(demo.WaitForDialog(), nullptr);
    struct Control { int id; const wchar_t *cls; std::wstring text; };
    const std::wstring tail = L"\"TANGLER.DLL\" (t AS STRING,sd AS LONG) AS STRING";
    const Control expected[] = {
        {1001, L"Static", kSample},
        {1002, L"Static", L"Label1"},
        {1003, L"Button", L"SCRAMBLE WITH RANDOM KEY >>"},
        {1004, L"Button", L"<< UNSCRAMBLE"},
        {1005, L"Static", L"DECLARE FUNCTION SCRAMBLE LIB " + tail},
        {1006, L"Static", L"DECLARE FUNCTION UNSCRAMBLE LIB " + tail + L" "},
    };
    HWND child = GetWindow(demo.dialog, GW_CHILD);
    for (const Control &c : expected) {
        ASSERT_NE(child, nullptr) << c.id;
        EXPECT_EQ(GetDlgCtrlID(child), c.id);
        EXPECT_EQ(_wcsicmp(ClassOf(child).c_str(), c.cls), 0) << c.id;
        EXPECT_EQ(Text(child), c.text) << c.id;
        child = GetWindow(child, GW_HWNDNEXT);
    }
    EXPECT_EQ(child, nullptr);
}

TEST_F(EndToEndTest, ButtonsScrambleAndUnscrambleStrictlyInTurn) {
    Demo demo(exe);
    ASSERT_TRUE(demo.Started());
    ASSERT_NE(demo.WaitForDialog(), nullptr);

    demo.Click(1004);   // nothing to unscramble yet
    EXPECT_EQ(demo.Label(1001), kSample);
    EXPECT_EQ(demo.Label(1002), L"Label1");

    demo.Click(1003);
    const std::wstring scrambled = demo.Label(1002);
    EXPECT_EQ(demo.Label(1001), L"");
    ASSERT_EQ(scrambled.size(), kSample.size());
    EXPECT_NE(scrambled, kSample);
    for (wchar_t c : scrambled) EXPECT_TRUE(iswalpha(c)) << int(c);

    demo.Click(1003);   // out of turn
    EXPECT_EQ(demo.Label(1002), scrambled);

    // A command with a notification code no button sends changes nothing,
    // and leaves the turn where it was.
    SendMessageW(demo.dialog, WM_COMMAND, MAKEWPARAM(1004, 5), reinterpret_cast<LPARAM>(demo.Item(1004)));
    EXPECT_EQ(demo.Label(1001), L"");
    EXPECT_EQ(demo.Label(1002), scrambled);

    demo.Click(1004);
    EXPECT_EQ(demo.Label(1001), kSample);
    EXPECT_EQ(demo.Label(1002), L"");
    demo.Click(1004);   // out of turn
    EXPECT_EQ(demo.Label(1001), kSample);

    demo.Click(1003);
    EXPECT_EQ(demo.Label(1002).size(), kSample.size());
}

TEST_F(EndToEndTest, OnlyTheSystemCloseCommandEndsIt) {
    Demo demo(exe);
    ASSERT_TRUE(demo.Started());
    ASSERT_NE(demo.WaitForDialog(), nullptr);

    SendMessageW(demo.dialog, WM_CLOSE, 0, 0);
    PostThreadMessageW(demo.pi.dwThreadId, WM_QUIT, 0, 0);
    SetFocus(nullptr);
    PostMessageW(demo.Item(1003), WM_KEYDOWN, VK_ESCAPE, 0x00010001);
    PostMessageW(demo.Item(1003), WM_KEYUP, VK_ESCAPE, 0xC0010001);
    SendMessageW(demo.dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    EXPECT_TRUE(demo.StillRunningAfter(1000));
    EXPECT_TRUE(IsWindow(demo.dialog));
    EXPECT_EQ(demo.Label(1001), kSample);

    PostMessageW(demo.dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(demo.WaitForExit(), 0u);
}

TEST_F(EndToEndTest, SystemCloseExitsWithZeroInEveryState) {
    struct Case { const char *name; const wchar_t *args; std::vector<int> clicks; };
    const Case cases[] = {
        {"initial", L"", {}},
        {"scrambled", L"", {1003}},
        {"unscrambled", L"", {1003, 1004}},
        {"with arguments", L"/x --y \"z z\"", {1003}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Demo demo(exe, c.args);
        ASSERT_TRUE(demo.Started());
        ASSERT_NE(demo.WaitForDialog(), nullptr);
        for (int id : c.clicks) demo.Click(id);
        if (!c.clicks.empty()) {
            EXPECT_EQ(demo.Label(1001).empty(), c.clicks.size() == 1);
        }
        PostMessageW(demo.dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
        EXPECT_EQ(demo.WaitForExit(), 0u);
    }
}

TEST_F(EndToEndTest, LabelsArePaintedInTheirColoursAlsoWhenEmpty) {
    Demo demo(exe);
    ASSERT_TRUE(demo.Started());
    ASSERT_NE(demo.WaitForDialog(), nullptr);
    SetForegroundWindow(demo.dialog);

    // A pixel near the bottom right of each label: background, not text.
    auto colourOf = [&](int id) {
        RECT r;
        GetWindowRect(demo.Item(id), &r);
        HDC screen = GetDC(nullptr);
        const COLORREF c = GetPixel(screen, r.right - 3, r.bottom - 3);
        ReleaseDC(nullptr, screen);
        return c;
    };
    auto waitForColour = [&](int id, COLORREF want) {
        COLORREF got = CLR_INVALID;
        for (int i = 0; i < 100 && (got = colourOf(id)) != want; ++i) Sleep(50);
        return got;
    };
    EXPECT_EQ(waitForColour(1001, RGB(0, 128, 0)), RGB(0, 128, 0));
    EXPECT_EQ(waitForColour(1002, RGB(128, 0, 0)), RGB(128, 0, 0));
    demo.Click(1003);
    ASSERT_EQ(demo.Label(1001), L"");
    EXPECT_EQ(waitForColour(1001, RGB(0, 128, 0)), RGB(0, 128, 0));
    demo.Click(1004);
    ASSERT_EQ(demo.Label(1002), L"");
    EXPECT_EQ(waitForColour(1002, RGB(128, 0, 0)), RGB(128, 0, 0));
}

// Wine reports the Windows version named in this key for one program.
struct PoseAsWindows98 {
    const wchar_t *key = L"Software\\Wine\\AppDefaults\\tangledemo.exe";
    PoseAsWindows98() {
        RegSetKeyValueW(HKEY_CURRENT_USER, key, L"Version", REG_SZ, L"win98", sizeof L"win98");
    }
    ~PoseAsWindows98() { RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"Version"); }
};

TEST_F(EndToEndTest, Windows98GetsOnlyTheNoSupportBoxAndExit255) {
    PoseAsWindows98 pose;
    Demo demo(exe);
    ASSERT_TRUE(demo.Started());
    auto hasText = [](HWND box, const wchar_t *text) {
        for (HWND c = GetWindow(box, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT))
            if (Text(c) == text) return true;
        return false;
    };
    HWND box = WaitForWindow(demo.pi.dwProcessId, demo.pi.hProcess,
                             [&](HWND w) { return hasText(w, L"Win98 No Support"); });
    ASSERT_NE(box, nullptr);
    for (HWND w : WindowsOf(demo.pi.dwProcessId)) EXPECT_NE(Text(w), kCaption);

    HWND ok = GetDlgItem(box, IDOK);
    ASSERT_NE(ok, nullptr);
    PostMessageW(ok, BM_CLICK, 0, 0);
    EXPECT_EQ(demo.WaitForExit(), 255u);
}

TEST_F(EndToEndTest, WithoutTheLibraryTheLoaderRefusesToStartIt) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring dir = std::wstring(temp) + L"tangledemo-nolib-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(dir.c_str(), nullptr);
    const std::wstring lonely = dir + L"\\tangledemo.exe";
    ASSERT_TRUE(CopyFileW(exe.c_str(), lonely.c_str(), FALSE));
    {
        Demo demo(lonely);
        ASSERT_TRUE(demo.Started());
        const DWORD code = demo.WaitForExit();
        EXPECT_NE(code, STILL_ACTIVE);
        EXPECT_NE(code, 0u);
        EXPECT_EQ(demo.WaitForDialog(), nullptr);
    }
    DeleteFileW(lonely.c_str());
    RemoveDirectoryW(dir.c_str());
}

}  // namespace
