// End-to-end: starts the real tangledemo.exe and drives it from outside,
// with window messages, as a user's input and other programs would.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "child_program.h"
#include "folders.h"
#include "main_dialog_names.h"

namespace {

const std::wstring kSample = kSampleText.Wide;

// One run of the program; WaitForDialog() finds its main dialog.
class Demo : public ChildProgram {
public:
    using ChildProgram::ChildProgram;
    HWND WaitForDialog() { return ChildProgram::WaitForDialog(kMainDialogCaption.Wide); }
};

// Polls `done` for up to ChildProgram::kTimeoutMs; true once it holds.
bool WaitUntil(const std::function<bool()> &done) {
    for (DWORD waited = 0; waited < ChildProgram::kTimeoutMs; waited += 20) {
        if (done()) return true;
        Sleep(20);
    }
    return done();
}

bool BringToFront(HWND window) {
    SetForegroundWindow(window);
    return WaitUntil([&] { return GetForegroundWindow() == window; });
}

// The window that has the keyboard focus in another program's thread.
HWND FocusOf(DWORD threadId) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(threadId, &info) ? info.hwndFocus : nullptr;
}

// Presses and releases each key in turn, as the keyboard would, into
// whichever window has the focus; the number of events the system took.
UINT Type(const std::vector<WORD> &keys) {
    std::vector<INPUT> events;
    for (WORD key : keys) {
        for (DWORD flags : {DWORD{0}, DWORD{KEYEVENTF_KEYUP}}) {
            INPUT event{};
            event.type = INPUT_KEYBOARD;
            event.ki.wVk = key;
            event.ki.wScan = static_cast<WORD>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
            event.ki.dwFlags = flags;
            events.push_back(event);
        }
    }
    return SendInput(static_cast<UINT>(events.size()), events.data(), sizeof(INPUT));
}

class EndToEndTest : public ::testing::Test {
protected:
    std::wstring exe = ProgramFolder() + L"tangledemo.exe";
};

TEST_F(EndToEndTest, ShowsTheCaptionAndSixControls) {
    Demo demo(exe);
    ASSERT_TRUE(demo.Started());
    ASSERT_NE(demo.WaitForDialog(), nullptr);
    struct Control {
        int id;
        const wchar_t *cls;
        std::wstring text;
    };
    const Control expected[] = {
        {IDC_PLAIN_LABEL, L"Static", kSample},
        {IDC_SCRAMBLED_LABEL, L"Static", kScrambledLabelText.Wide},
        {IDC_SCRAMBLE_BUTTON, L"Button", kScrambleButtonText.Wide},
        {IDC_UNSCRAMBLE_BUTTON, L"Button", kUnscrambleButtonText.Wide},
        {IDC_DECLARE_SCRAMBLE_LABEL, L"Static", std::wstring(kDeclareScrambleHead.Wide) + kDeclarationTail.Wide},
        {IDC_DECLARE_UNSCRAMBLE_LABEL, L"Static",
         std::wstring(kDeclareUnscrambleHead.Wide) + kDeclarationTailSpaced.Wide},
    };
    HWND child = GetWindow(demo.Dialog(), GW_CHILD);
    for (const Control &c : expected) {
        ASSERT_NE(child, nullptr) << c.id;
        EXPECT_EQ(GetDlgCtrlID(child), c.id);
        EXPECT_EQ(_wcsicmp(ClassOf(child).c_str(), c.cls), 0) << c.id;
        EXPECT_EQ(WindowText(child), c.text) << c.id;
        child = GetWindow(child, GW_HWNDNEXT);
    }
    EXPECT_EQ(child, nullptr);
}

TEST_F(EndToEndTest, ButtonsScrambleAndUnscrambleStrictlyInTurn) {
    Demo demo(exe);
    ASSERT_TRUE(demo.Started());
    ASSERT_NE(demo.WaitForDialog(), nullptr);

    demo.Click(IDC_UNSCRAMBLE_BUTTON);  // nothing to unscramble yet
    EXPECT_EQ(demo.Label(IDC_PLAIN_LABEL), kSample);
    EXPECT_EQ(demo.Label(IDC_SCRAMBLED_LABEL), kScrambledLabelText.Wide);

    demo.Click(IDC_SCRAMBLE_BUTTON);
    const std::wstring scrambled = demo.Label(IDC_SCRAMBLED_LABEL);
    EXPECT_EQ(demo.Label(IDC_PLAIN_LABEL), L"");
    ASSERT_EQ(scrambled.size(), kSample.size());
    EXPECT_NE(scrambled, kSample);
    for (wchar_t c : scrambled) EXPECT_TRUE(iswalpha(c)) << int(c);

    demo.Click(IDC_SCRAMBLE_BUTTON);  // out of turn
    EXPECT_EQ(demo.Label(IDC_SCRAMBLED_LABEL), scrambled);

    // A command with a notification code no button sends changes nothing,
    // and leaves the turn where it was.
    SendMessageW(demo.Dialog(), WM_COMMAND, MAKEWPARAM(IDC_UNSCRAMBLE_BUTTON, 5),
                 reinterpret_cast<LPARAM>(demo.Item(IDC_UNSCRAMBLE_BUTTON)));
    EXPECT_EQ(demo.Label(IDC_PLAIN_LABEL), L"");
    EXPECT_EQ(demo.Label(IDC_SCRAMBLED_LABEL), scrambled);

    demo.Click(IDC_UNSCRAMBLE_BUTTON);
    EXPECT_EQ(demo.Label(IDC_PLAIN_LABEL), kSample);
    EXPECT_EQ(demo.Label(IDC_SCRAMBLED_LABEL), L"");
    demo.Click(IDC_UNSCRAMBLE_BUTTON);  // out of turn
    EXPECT_EQ(demo.Label(IDC_PLAIN_LABEL), kSample);

    demo.Click(IDC_SCRAMBLE_BUTTON);
    EXPECT_EQ(demo.Label(IDC_SCRAMBLED_LABEL).size(), kSample.size());
}

TEST_F(EndToEndTest, OnlyTheSystemCloseCommandEndsIt) {
    Demo demo(exe);
    ASSERT_TRUE(demo.Started());
    ASSERT_NE(demo.WaitForDialog(), nullptr);

    SendMessageW(demo.Dialog(), WM_CLOSE, 0, 0);
    PostThreadMessageW(demo.ThreadId(), WM_QUIT, 0, 0);
    PostMessageW(demo.Item(IDC_SCRAMBLE_BUTTON), WM_KEYDOWN, VK_ESCAPE, 0x00010001);
    PostMessageW(demo.Item(IDC_SCRAMBLE_BUTTON), WM_KEYUP, VK_ESCAPE, 0xC0010001);
    SendMessageW(demo.Dialog(), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);

    // Esc typed by the user into the program in front, with the focus on
    // its scramble button. The Space typed after it clicks that button:
    // the keys arrive in order, so once the click shows, the Esc has been
    // handled too.
    ASSERT_TRUE(BringToFront(demo.Dialog()));
    ASSERT_EQ(FocusOf(demo.ThreadId()), demo.Item(IDC_SCRAMBLE_BUTTON));
    ASSERT_EQ(Type({VK_ESCAPE, VK_SPACE}), 4u);
    EXPECT_TRUE(WaitUntil([&] { return demo.Label(IDC_PLAIN_LABEL).empty(); }))
        << "the Space typed after the Esc did not click the scramble button";

    EXPECT_FALSE(demo.EndsWithin(1000));
    EXPECT_TRUE(IsWindow(demo.Dialog()));
    EXPECT_EQ(demo.Label(IDC_SCRAMBLED_LABEL).size(), kSample.size());

    PostMessageW(demo.Dialog(), WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(demo.WaitForExit(), 0u);
}

TEST_F(EndToEndTest, SystemCloseExitsWithZeroInEveryState) {
    struct Case {
        const char *name;
        const wchar_t *args;
        std::vector<int> clicks;
    };
    const Case cases[] = {
        {"initial", L"", {}},
        {"scrambled", L"", {IDC_SCRAMBLE_BUTTON}},
        {"unscrambled", L"", {IDC_SCRAMBLE_BUTTON, IDC_UNSCRAMBLE_BUTTON}},
        {"with arguments", L"/x --y \"z z\"", {IDC_SCRAMBLE_BUTTON}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Demo demo(exe, c.args);
        ASSERT_TRUE(demo.Started());
        ASSERT_NE(demo.WaitForDialog(), nullptr);
        for (int id : c.clicks) demo.Click(id);
        if (!c.clicks.empty()) {
            EXPECT_EQ(demo.Label(IDC_PLAIN_LABEL).empty(), c.clicks.size() == 1);
        }
        PostMessageW(demo.Dialog(), WM_SYSCOMMAND, SC_CLOSE, 0);
        EXPECT_EQ(demo.WaitForExit(), 0u);
    }
}

TEST_F(EndToEndTest, LabelsArePaintedInTheirColoursAlsoWhenEmpty) {
    Demo demo(exe);
    ASSERT_TRUE(demo.Started());
    ASSERT_NE(demo.WaitForDialog(), nullptr);
    SetForegroundWindow(demo.Dialog());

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
    EXPECT_EQ(waitForColour(IDC_PLAIN_LABEL, RGB(0, 128, 0)), RGB(0, 128, 0));
    EXPECT_EQ(waitForColour(IDC_SCRAMBLED_LABEL, RGB(128, 0, 0)), RGB(128, 0, 0));
    demo.Click(IDC_SCRAMBLE_BUTTON);
    ASSERT_EQ(demo.Label(IDC_PLAIN_LABEL), L"");
    EXPECT_EQ(waitForColour(IDC_PLAIN_LABEL, RGB(0, 128, 0)), RGB(0, 128, 0));
    demo.Click(IDC_UNSCRAMBLE_BUTTON);
    ASSERT_EQ(demo.Label(IDC_SCRAMBLED_LABEL), L"");
    EXPECT_EQ(waitForColour(IDC_SCRAMBLED_LABEL, RGB(128, 0, 0)), RGB(128, 0, 0));
}

// Wine reports the Windows version named in this key for one program.
struct PoseAsWindows98 {
    const wchar_t *key = L"Software\\Wine\\AppDefaults\\tangledemo.exe";
    PoseAsWindows98() { RegSetKeyValueW(HKEY_CURRENT_USER, key, L"Version", REG_SZ, L"win98", sizeof L"win98"); }
    ~PoseAsWindows98() { RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"Version"); }
};

TEST_F(EndToEndTest, Windows98GetsOnlyTheNoSupportBoxAndExit255) {
    PoseAsWindows98 pose;
    Demo demo(exe);
    ASSERT_TRUE(demo.Started());
    auto hasText = [](HWND box, const wchar_t *text) {
        for (HWND c = GetWindow(box, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT))
            if (WindowText(c) == text) return true;
        return false;
    };
    HWND box = demo.WaitForWindow([&](HWND w) { return hasText(w, L"Win98 No Support"); });
    ASSERT_NE(box, nullptr);
    for (HWND w : VisibleWindowsOf(demo.ProcessId())) EXPECT_NE(WindowText(w), kMainDialogCaption.Wide);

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
