// End-to-end: starts the real tangledemo.exe and drives it from outside,
// with window messages, as a user's input and other programs would. Every
// message sent to the program must be answered within the hang bound: one
// that is not fails the test at that step, naming the step and the message.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "byte_literal_wide.h"
#include "child_program.h"
#include "dialogs.h"
#include "folders.h"
#include "pose.h"
#include "program_names.h"
#include "waits.h"

namespace {

const std::wstring kSample = Wide(SampleText);

using Demo = ChildProgram;

// Whether a step's send (`what`) got its answer within the hang bound.
::testing::AssertionResult Answered(bool answered, const char *step, const std::string &what) {
    if (answered) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "step \"" << step << "\": " << what << " got no answer within "
                                         << HangMs() / 1000 << " s: the program hangs";
}

std::string ToControl(const char *message, int id) {
    return std::string(message) + " to control " + std::to_string(id);
}

// A click on one of the program's buttons (BM_CLICK, sent).
::testing::AssertionResult Clicked(const Demo &demo, int id, const char *step) {
    return Answered(demo.Click(id), step, ToControl("BM_CLICK", id));
}

// A message sent to the dialog; `name` is the message's, for the failure.
::testing::AssertionResult SentToDialog(const Demo &demo, const char *name, UINT message, WPARAM wParam, LPARAM lParam,
                                        const char *step) {
    return Answered(SendWithinHangBound(demo.Dialog(), message, wParam, lParam), step,
                    std::string(name) + " to the dialog");
}

struct Labels {
    std::wstring plain, scrambled;
};

// What the two text labels show (WM_GETTEXT, sent); a read that gets no
// answer fails the test, and the other label is then not asked.
Labels Read(const Demo &demo, const char *step) {
    Labels shown;
    const ::testing::AssertionResult plain = Answered(ReadWindowText(demo.Item(IDC_PLAIN_LABEL), shown.plain), step,
                                                      ToControl("WM_GETTEXT", IDC_PLAIN_LABEL));
    EXPECT_TRUE(plain);
    if (plain) {
        EXPECT_TRUE(Answered(ReadWindowText(demo.Item(IDC_SCRAMBLED_LABEL), shown.scrambled), step,
                             ToControl("WM_GETTEXT", IDC_SCRAMBLED_LABEL)));
    }
    return shown;
}

// The exit code after a step that ends the program; STILL_ACTIVE means it
// did not end within the hang bound.
::testing::AssertionResult EndsWith(DWORD code, DWORD want, const char *step) {
    if (code == want) return ::testing::AssertionSuccess();
    if (code == STILL_ACTIVE)
        return ::testing::AssertionFailure()
               << "step \"" << step << "\": the program did not end within " << HangMs() / 1000 << " s: it hangs";
    return ::testing::AssertionFailure() << "step \"" << step << "\": exit code " << code << ", not " << want;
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
    ASSERT_NE(demo.WaitForMainDialog(), nullptr);
    struct Control {
        int id;
        const wchar_t *cls;
        std::wstring text;
    };
    const Control expected[] = {
        {IDC_PLAIN_LABEL, L"Static", kSample},
        {IDC_SCRAMBLED_LABEL, L"Static", Wide(kScrambledLabelText)},
        {IDC_SCRAMBLE_BUTTON, L"Button", Wide(kScrambleButtonText)},
        {IDC_UNSCRAMBLE_BUTTON, L"Button", Wide(kUnscrambleButtonText)},
        {IDC_DECLARE_SCRAMBLE_LABEL, L"Static", Wide(kDeclareScrambleHead) + Wide(kDeclarationTail)},
        {IDC_DECLARE_UNSCRAMBLE_LABEL, L"Static", Wide(kDeclareUnscrambleHead) + Wide(kDeclarationTail) + L" "},
    };
    HWND child = GetWindow(demo.Dialog(), GW_CHILD);
    for (const Control &c : expected) {
        ASSERT_NE(child, nullptr) << c.id;
        EXPECT_EQ(GetDlgCtrlID(child), c.id);
        EXPECT_EQ(_wcsicmp(ClassOf(child).c_str(), c.cls), 0) << c.id;
        std::wstring text;
        ASSERT_TRUE(Answered(ReadWindowText(child, text), "reading the controls", ToControl("WM_GETTEXT", c.id)));
        EXPECT_EQ(text, c.text) << c.id;
        child = GetWindow(child, GW_HWNDNEXT);
    }
    EXPECT_EQ(child, nullptr);
}

TEST_F(EndToEndTest, ButtonsScrambleAndUnscrambleStrictlyInTurn) {
    Demo demo(exe);
    ASSERT_TRUE(demo.Started());
    ASSERT_NE(demo.WaitForMainDialog(), nullptr);

    const char *step = "unscramble with nothing to unscramble yet";
    ASSERT_TRUE(Clicked(demo, IDC_UNSCRAMBLE_BUTTON, step));
    Labels shown = Read(demo, step);
    EXPECT_EQ(shown.plain, kSample);
    EXPECT_EQ(shown.scrambled, Wide(kScrambledLabelText));

    step = "scramble";
    ASSERT_TRUE(Clicked(demo, IDC_SCRAMBLE_BUTTON, step));
    shown = Read(demo, step);
    const std::wstring scrambled = shown.scrambled;
    EXPECT_EQ(shown.plain, L"");
    ASSERT_EQ(scrambled.size(), kSample.size());
    EXPECT_NE(scrambled, kSample);
    for (wchar_t c : scrambled) EXPECT_TRUE(iswalpha(c)) << int(c);

    step = "scramble out of turn";
    ASSERT_TRUE(Clicked(demo, IDC_SCRAMBLE_BUTTON, step));
    EXPECT_EQ(Read(demo, step).scrambled, scrambled);

    // A command with a notification code no button sends changes nothing,
    // and leaves the turn where it was.
    step = "a command with an unknown notification code";
    ASSERT_TRUE(SentToDialog(demo, "WM_COMMAND", WM_COMMAND, MAKEWPARAM(IDC_UNSCRAMBLE_BUTTON, 5),
                             reinterpret_cast<LPARAM>(demo.Item(IDC_UNSCRAMBLE_BUTTON)), step));
    shown = Read(demo, step);
    EXPECT_EQ(shown.plain, L"");
    EXPECT_EQ(shown.scrambled, scrambled);

    step = "unscramble";
    ASSERT_TRUE(Clicked(demo, IDC_UNSCRAMBLE_BUTTON, step));
    shown = Read(demo, step);
    EXPECT_EQ(shown.plain, kSample);
    EXPECT_EQ(shown.scrambled, L"");

    step = "unscramble out of turn";
    ASSERT_TRUE(Clicked(demo, IDC_UNSCRAMBLE_BUTTON, step));
    EXPECT_EQ(Read(demo, step).plain, kSample);

    step = "scramble again";
    ASSERT_TRUE(Clicked(demo, IDC_SCRAMBLE_BUTTON, step));
    EXPECT_EQ(Read(demo, step).scrambled.size(), kSample.size());
}

TEST_F(EndToEndTest, OnlyTheSystemCloseCommandEndsIt) {
    Demo demo(exe);
    ASSERT_TRUE(demo.Started());
    ASSERT_NE(demo.WaitForMainDialog(), nullptr);

    ASSERT_TRUE(SentToDialog(demo, "WM_CLOSE", WM_CLOSE, 0, 0, "the close message"));
    PostThreadMessageW(demo.ThreadId(), WM_QUIT, 0, 0);
    PostMessageW(demo.Item(IDC_SCRAMBLE_BUTTON), WM_KEYDOWN, VK_ESCAPE, 0x00010001);
    PostMessageW(demo.Item(IDC_SCRAMBLE_BUTTON), WM_KEYUP, VK_ESCAPE, 0xC0010001);
    ASSERT_TRUE(
        SentToDialog(demo, "WM_COMMAND", WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0, "the Cancel command"));

    // Esc typed by the user into the program in front, with the focus on
    // its scramble button. The Space typed after it clicks that button:
    // the keys arrive in order, so once the click shows, the Esc has been
    // handled too.
    ASSERT_TRUE(BringToFront(demo.Dialog()));
    ASSERT_EQ(FocusOf(demo.ThreadId()), demo.Item(IDC_SCRAMBLE_BUTTON));
    ASSERT_EQ(Type({VK_ESCAPE, VK_SPACE}), 4u);
    EXPECT_TRUE(WaitUntil([&] { return demo.Label(IDC_PLAIN_LABEL).empty(); }))
        << "the Space typed after the Esc did not click the scramble button within " << HangMs() / 1000 << " s";
    // Posted after all of the above, so handled after them: once the
    // unscramble shows, every one of them has had its effect.
    PostMessageW(demo.Item(IDC_UNSCRAMBLE_BUTTON), BM_CLICK, 0, 0);
    EXPECT_TRUE(WaitUntil([&] { return demo.Label(IDC_PLAIN_LABEL) == kSample || !demo.Running(); }))
        << "the posted unscramble click was not handled within " << HangMs() / 1000 << " s";

    EXPECT_TRUE(demo.Running());
    EXPECT_TRUE(IsWindow(demo.Dialog()));
    EXPECT_EQ(Read(demo, "after the unscramble").plain, kSample);

    EXPECT_TRUE(EndsWith(demo.CloseAndWait(), 0, "the system close command"));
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
        ASSERT_NE(demo.WaitForMainDialog(), nullptr);
        for (int id : c.clicks) ASSERT_TRUE(Clicked(demo, id, c.name));
        if (!c.clicks.empty()) {
            EXPECT_EQ(Read(demo, c.name).plain.empty(), c.clicks.size() == 1);
        }
        EXPECT_TRUE(EndsWith(demo.CloseAndWait(), 0, "the system close command"));
    }
}

TEST_F(EndToEndTest, LabelsArePaintedInTheirColoursAlsoWhenEmpty) {
    Demo demo(exe);
    ASSERT_TRUE(demo.Started());
    ASSERT_NE(demo.WaitForMainDialog(), nullptr);
    SetForegroundWindow(demo.Dialog());

    // Painted when the platform gets round to it: waited for, up to a hang.
    auto waitForColour = [&](int id, COLORREF want) {
        COLORREF got = CLR_INVALID;
        WaitUntil([&] { return (got = BackColorOnScreen(demo.Item(id))) == want; }, 50);
        return got;
    };
    EXPECT_EQ(waitForColour(IDC_PLAIN_LABEL, kPlainLabelBackColor), kPlainLabelBackColor);
    EXPECT_EQ(waitForColour(IDC_SCRAMBLED_LABEL, kScrambledLabelBackColor), kScrambledLabelBackColor);
    ASSERT_TRUE(Clicked(demo, IDC_SCRAMBLE_BUTTON, "scramble"));
    ASSERT_EQ(Read(demo, "scramble").plain, L"");
    EXPECT_EQ(waitForColour(IDC_PLAIN_LABEL, kPlainLabelBackColor), kPlainLabelBackColor);
    ASSERT_TRUE(Clicked(demo, IDC_UNSCRAMBLE_BUTTON, "unscramble"));
    ASSERT_EQ(Read(demo, "unscramble").scrambled, L"");
    EXPECT_EQ(waitForColour(IDC_SCRAMBLED_LABEL, kScrambledLabelBackColor), kScrambledLabelBackColor);
}

TEST_F(EndToEndTest, Windows98GetsOnlyTheNoSupportBoxAndExit255) {
    PosedCopy pose(exe, L"win98");
    ASSERT_TRUE(pose.Ready()) << pose.Error();
    Demo demo(pose.Exe());
    ASSERT_TRUE(demo.Started());
    HWND box = demo.WaitForWindow(IsNoSupportBox);
    ASSERT_NE(box, nullptr);
    for (HWND w : VisibleWindowsOf(demo.ProcessId())) EXPECT_FALSE(IsMainDialog(w));

    HWND ok = GetDlgItem(box, IDOK);
    ASSERT_NE(ok, nullptr);
    PostMessageW(ok, BM_CLICK, 0, 0);
    EXPECT_TRUE(EndsWith(demo.WaitForExit(), 255, "OK in the refusal box"));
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
        EXPECT_EQ(demo.WaitForMainDialog(), nullptr);
    }
    DeleteFileW(lonely.c_str());
    RemoveDirectoryW(dir.c_str());
}

}  // namespace
