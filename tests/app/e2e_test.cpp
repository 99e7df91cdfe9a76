// End-to-end: starts the real tangledemo.exe and drives it from outside,
// with window messages, as a user's input and other programs would. Every
// message sent to the program must be answered within the hang bound: one
// that is not fails the test at that step, naming the step and the message.
#include <gtest/gtest.h>

#include <cstdio>

#include <windows.h>
#include <oleacc.h>

#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accessible.h"
#include "child_program.h"
#include "dialogs.h"
#include "folders.h"
#include "pose.h"
#include "program_names.h"
#include "waits.h"
#include "utf8.h"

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

INPUT KeyEvent(WORD key, DWORD flags) {
    INPUT event{};
    event.type = INPUT_KEYBOARD;
    event.ki.wVk = key;
    event.ki.wScan = static_cast<WORD>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
    event.ki.dwFlags = flags;
    return event;
}

// Presses and releases each key in turn, as the keyboard would, into
// whichever window has the focus, with `held` (VK_SHIFT, say) held down
// around them unless 0; the number of events the system took.
UINT Type(const std::vector<WORD> &keys, WORD held = 0) {
    std::vector<INPUT> events;
    if (held != 0) events.push_back(KeyEvent(held, 0));
    for (WORD key : keys) {
        events.push_back(KeyEvent(key, 0));
        events.push_back(KeyEvent(key, KEYEVENTF_KEYUP));
    }
    if (held != 0) events.push_back(KeyEvent(held, KEYEVENTF_KEYUP));
    return SendInput(static_cast<UINT>(events.size()), events.data(), sizeof(INPUT));
}

std::string Hex(long value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(value));
    return text;
}

// Whether a screen reader is told that `button` has the keyboard focus and
// `other` has not. (Wine reports every enabled, visible control as
// focusable: that state tells nothing.)
::testing::AssertionResult ReadAsFocused(HWND button, HWND other, const char *step) {
    const AccessibleReading focused = ReadAccessible(button), unfocused = ReadAccessible(other);
    if (FAILED(focused.status) || FAILED(unfocused.status))
        return ::testing::AssertionFailure() << "step \"" << step << "\": no accessible object (" << Hex(focused.status)
                                             << ", " << Hex(unfocused.status) << ")";
    if ((focused.state & STATE_SYSTEM_FOCUSED) == 0 || (unfocused.state & STATE_SYSTEM_FOCUSED) != 0)
        return ::testing::AssertionFailure()
               << "step \"" << step << "\": the state of the button with the focus is " << Hex(focused.state)
               << ", the other's " << Hex(unfocused.state) << " (focused: " << Hex(STATE_SYSTEM_FOCUSED) << ")";
    return ::testing::AssertionSuccess();
}

// Whether a screen reader's name for a control is the text the control
// shows a sighted user, read with the mnemonic rule (NameForText).
::testing::AssertionResult NamedAsShown(const AccessibleReading &read, const std::wstring &shown, bool wine) {
    if (FAILED(read.status))
        return ::testing::AssertionFailure() << "no accessible object (" << Hex(read.status) << ")";
    const std::wstring want = NameForText(shown, wine);
    if (read.name == want) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "a screen reader reads \"" << read.name << "\" where the control shows \""
                                         << shown << "\" (to be read as \"" << want << "\")";
}

// A window of this process with one label that shows `kShown` but has no
// window text: its parent draws the text (SS_OWNERDRAW). What a screen
// reader's check must catch.
class DrawnLabel {
public:
    static constexpr const wchar_t *kShown = L"Label1";
    DrawnLabel() {
        WNDCLASSW cls{};
        cls.lpfnWndProc = Procedure;
        cls.hInstance = GetModuleHandleW(nullptr);
        cls.lpszClassName = L"TangleDrawnLabelParent";
        RegisterClassW(&cls);
        parent_ = CreateWindowExW(0, cls.lpszClassName, L"drawn label", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200,
                                  100, nullptr, nullptr, cls.hInstance, nullptr);
        label_ = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_OWNERDRAW, 5, 5, 150, 25, parent_,
                                 nullptr, cls.hInstance, nullptr);
        UpdateWindow(parent_);
    }
    ~DrawnLabel() {
        if (parent_ != nullptr) DestroyWindow(parent_);
    }
    DrawnLabel(const DrawnLabel &) = delete;
    DrawnLabel &operator=(const DrawnLabel &) = delete;
    HWND Label() const { return label_; }

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message != WM_DRAWITEM) return DefWindowProcW(window, message, wParam, lParam);
        const auto *item = reinterpret_cast<const DRAWITEMSTRUCT *>(lParam);
        RECT r = item->rcItem;
        DrawTextW(item->hDC, kShown, -1, &r, DT_LEFT | DT_SINGLELINE);
        return TRUE;
    }
    HWND parent_ = nullptr;
    HWND label_ = nullptr;
};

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

TEST_F(EndToEndTest, KeysWorkTheButtonsAndOnlyTheSystemCloseCommandEndsIt) {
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
    ASSERT_EQ(Read(demo, "after the unscramble").plain, kSample);

    // The keys that work the buttons: Enter and Space press the button with
    // the focus, Tab and Shift+Tab move the focus to the other one (the
    // two are the only tab stops), and a screen reader is told which has
    // it. Each step waits for the focus and the plain label it leaves. The
    // posted click left the focus on the unscramble button, as a click
    // with the mouse does.
    HWND scramble = demo.Item(IDC_SCRAMBLE_BUTTON), unscramble = demo.Item(IDC_UNSCRAMBLE_BUTTON);
    struct KeyStep {
        const char *what;
        WORD key, held;
        HWND focus;
        bool plainShown;
    };
    const KeyStep keySteps[] = {
        {"Shift+Tab", VK_TAB, VK_SHIFT, scramble, true},
        {"Enter on the scramble button", VK_RETURN, 0, scramble, false},
        {"Tab", VK_TAB, 0, unscramble, false},
        {"Space on the unscramble button", VK_SPACE, 0, unscramble, true},
        {"Tab again", VK_TAB, 0, scramble, true},
        {"Space on the scramble button", VK_SPACE, 0, scramble, false},
        {"Shift+Tab again", VK_TAB, VK_SHIFT, unscramble, false},
        {"Enter on the unscramble button", VK_RETURN, 0, unscramble, true},
    };
    ASSERT_EQ(FocusOf(demo.ThreadId()), unscramble);
    EXPECT_TRUE(ReadAsFocused(unscramble, scramble, "before the keys"));
    for (const KeyStep &k : keySteps) {
        SCOPED_TRACE(k.what);
        ASSERT_EQ(Type({k.key}, k.held), k.held != 0 ? 4u : 2u);
        ASSERT_TRUE(WaitUntil([&] {
            return FocusOf(demo.ThreadId()) == k.focus && (demo.Label(IDC_PLAIN_LABEL) == kSample) == k.plainShown;
        })) << "the focus or the plain label did not follow within "
            << HangMs() / 1000 << " s; the focus is on " << GetDlgCtrlID(FocusOf(demo.ThreadId()))
            << ", the plain label shows \"" << demo.Label(IDC_PLAIN_LABEL) << "\"";
        EXPECT_TRUE(ReadAsFocused(k.focus, k.focus == scramble ? unscramble : scramble, k.what));
    }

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

// A row of the table of Windows versions: the name Wine knows the version
// by, what the program is told about it (GetVersionExW: the platform and
// version), what the system is (RtlGetVersion), and whether the program
// refuses it. Without a compatibility section in its manifest, the
// program is told 6.2 on Windows 8.1 and later.
struct WindowsVersion {
    const wchar_t *name;
    DWORD platform, major, minor;
    DWORD systemMajor, systemMinor;
    bool refused;
};

const WindowsVersion kWindows[] = {
    {L"win95", VER_PLATFORM_WIN32_WINDOWS, 4, 0, 4, 0, true},
    {L"win98", VER_PLATFORM_WIN32_WINDOWS, 4, 10, 4, 10, true},
    {L"winme", VER_PLATFORM_WIN32_WINDOWS, 4, 90, 4, 90, true},
#ifdef _WIN64
    {L"winxp64", VER_PLATFORM_WIN32_NT, 5, 2, 5, 2, false},
#else
    {L"winxp", VER_PLATFORM_WIN32_NT, 5, 1, 5, 1, false},
#endif
    {L"vista", VER_PLATFORM_WIN32_NT, 6, 0, 6, 0, false},
    {L"win7", VER_PLATFORM_WIN32_NT, 6, 1, 6, 1, false},
    {L"win8", VER_PLATFORM_WIN32_NT, 6, 2, 6, 2, false},
    {L"win81", VER_PLATFORM_WIN32_NT, 6, 2, 6, 3, false},
    {L"win10", VER_PLATFORM_WIN32_NT, 6, 2, 10, 0, false},
};

std::string VersionText(DWORD platform, DWORD major, DWORD minor, DWORD systemMajor, DWORD systemMinor) {
    return "platform " + std::to_string(platform) + ", " + std::to_string(major) + "." + std::to_string(minor) +
           " (the system: " + std::to_string(systemMajor) + "." + std::to_string(systemMinor) + ")";
}

// Whether version-probe.exe's exit code (its layout is in version_probe.cpp)
// tells the Windows of `row`. Wine quietly takes its default for a name it
// does not know, so this is what shows that a pose took effect.
::testing::AssertionResult ProbeTells(DWORD code, const WindowsVersion &row) {
    if (code == STILL_ACTIVE)
        return ::testing::AssertionFailure() << "the probe did not end within " << HangMs() / 1000 << " s";
    const std::string told =
        VersionText(code >> 28, (code >> 24) & 0xF, (code >> 16) & 0xFF, (code >> 8) & 0xFF, code & 0xFF);
    const std::string want = VersionText(row.platform, row.major, row.minor, row.systemMajor, row.systemMinor);
    if (told == want) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "posed as " << row.name << ", the probe was told " << told << ", not "
                                         << want;
}

// A posed copy of version-probe.exe, started; its exit code tells what it
// was told.
class PosedProbe {
public:
    explicit PosedProbe(const wchar_t *version) : pose_(ProgramFolder() + L"version-probe.exe", version) {
        if (pose_.Ready()) run_.emplace(pose_.Exe());
    }
    const PosedCopy &Pose() const { return pose_; }
    bool Started() const { return run_ && run_->Started(); }
    DWORD WaitForExit() const { return run_->WaitForExit(); }

private:
    PosedCopy pose_;
    std::optional<ChildProgram> run_;
};

// One row of the table: a posed copy of the shipped program against the
// reference library, and beside it a posed copy of the probe, which shows
// that the pose took effect (apart from the row of Wine's own default
// Windows, which it reports unposed). Every row's programs start at once: most of a start
// under Wine is waiting.
struct PosedRun {
    PosedRun(const std::wstring &exe, const WindowsVersion &version)
        : row(version), probe(version.name), pose(exe, version.name) {
        if (pose.Ready()) demo.emplace(pose.Exe());
    }
    const WindowsVersion &row;
    PosedProbe probe;
    PosedCopy pose;
    std::optional<Demo> demo;
};

// What the row's runs showed; a failed step ends the row, not the table.
void CheckPosed(PosedRun &run) {
    const WindowsVersion &row = run.row;
    ASSERT_TRUE(run.probe.Pose().Ready()) << run.probe.Pose().Error();
    ASSERT_TRUE(run.pose.Ready()) << run.pose.Error();
    ASSERT_TRUE(run.probe.Started());
    EXPECT_TRUE(ProbeTells(run.probe.WaitForExit(), row));
    Demo &demo = *run.demo;
    ASSERT_TRUE(demo.Started());

    HWND shown = demo.WaitForWindow([](HWND w) { return IsNoSupportBox(w) || IsMainDialog(w); });
    ASSERT_NE(shown, nullptr) << "neither the refusal nor the dialog showed";
    if (row.refused) {
        ASSERT_TRUE(IsNoSupportBox(shown)) << "the program showed its dialog";
        for (HWND w : VisibleWindowsOf(demo.ProcessId())) EXPECT_FALSE(IsMainDialog(w));
        HWND ok = GetDlgItem(shown, IDOK);
        ASSERT_NE(ok, nullptr);
        PostMessageW(ok, BM_CLICK, 0, 0);
        EXPECT_TRUE(EndsWith(demo.WaitForExit(), 255, "OK in the refusal box"));
        return;
    }
    ASSERT_TRUE(IsMainDialog(shown)) << "the program refused to run";
    ASSERT_EQ(demo.WaitForMainDialog(), shown);
    ASSERT_TRUE(Clicked(demo, IDC_SCRAMBLE_BUTTON, "scramble"));
    const Labels scrambled = Read(demo, "scramble");
    EXPECT_EQ(scrambled.plain, L"");
    EXPECT_EQ(scrambled.scrambled.size(), kSample.size());
    EXPECT_NE(scrambled.scrambled, kSample);
    ASSERT_TRUE(Clicked(demo, IDC_UNSCRAMBLE_BUTTON, "unscramble"));
    const Labels unscrambled = Read(demo, "unscramble");
    EXPECT_EQ(unscrambled.plain, kSample);
    EXPECT_EQ(unscrambled.scrambled, L"");
    EXPECT_TRUE(EndsWith(demo.CloseAndWait(), 0, "the system close command"));
}

// Every Windows the program claims, and the three it refuses.
TEST_F(EndToEndTest, EveryWindowsVersionRunsOrIsRefused) {
    std::vector<std::unique_ptr<PosedRun>> runs;
    for (const WindowsVersion &row : kWindows) runs.push_back(std::make_unique<PosedRun>(exe, row));
    for (const auto &run : runs) {
        SCOPED_TRACE(std::wstring(L"posed as ") + run->row.name);
        CheckPosed(*run);
    }
}

// The probe is what catches a misspelt version name in the table: Wine
// runs a name that it does not know under its default Windows, so a row
// whose Windows is not the default fails. Which Windows is the default
// differs between Wine's releases (Wine 8: 7, Wine 10: 10), so it is asked:
// the probe run unposed.
TEST_F(EndToEndTest, AMisspeltVersionNameFailsItsRow) {
    ChildProgram unposed(ProgramFolder() + L"version-probe.exe");
    ASSERT_TRUE(unposed.Started());
    const DWORD byDefault = unposed.WaitForExit();
    ASSERT_NE(byDefault, STILL_ACTIVE) << "the probe did not end within " << HangMs() / 1000 << " s";
    // The newest row that is not Wine's default.
    const WindowsVersion *row = nullptr;
    for (const WindowsVersion &version : kWindows) {
        if (!ProbeTells(byDefault, version)) row = &version;
    }
    ASSERT_NE(row, nullptr) << "every row is what Wine reports unposed";
    const std::wstring misspelt = std::wstring(L"windows-") + row->name;
    PosedProbe probe(misspelt.c_str());
    ASSERT_TRUE(probe.Pose().Ready()) << probe.Pose().Error();
    ASSERT_TRUE(probe.Started());
    const DWORD told = probe.WaitForExit();
    EXPECT_FALSE(ProbeTells(told, *row));
    EXPECT_EQ(told, byDefault) << "posed as " << Utf8(misspelt) << ", the probe was not told Wine's default";
}

// What a screen reader reads, through oleacc, from the program beside a
// library whose scrambled text holds a mnemonic "&" and a doubled "&&":
// each control's name is the text it shows, with the labels' mnemonic
// rule, before and after each click. Under Wine, Wine's answers (every
// control a generic client object, no default action); on Windows,
// Windows' (a push button or static text, the buttons' "Press"); any
// other answer fails.
TEST_F(EndToEndTest, AScreenReaderReadsWhatEachControlShows) {
    const bool wine = RunningOnWine();
    Demo demo(DoubleFolder("ampersands") + L"tangledemo.exe");
    ASSERT_TRUE(demo.Started());
    ASSERT_NE(demo.WaitForMainDialog(), nullptr);

    const std::wstring scrambledText = L"Ti&ed && " + kSample;
    struct Shown {
        int id;
        std::wstring text;
    };
    const std::vector<Shown> initial = {
        {IDC_PLAIN_LABEL, kSample},
        {IDC_SCRAMBLED_LABEL, Wide(kScrambledLabelText)},
        {IDC_SCRAMBLE_BUTTON, Wide(kScrambleButtonText)},
        {IDC_UNSCRAMBLE_BUTTON, Wide(kUnscrambleButtonText)},
        {IDC_DECLARE_SCRAMBLE_LABEL, Wide(kDeclareScrambleHead) + Wide(kDeclarationTail)},
        {IDC_DECLARE_UNSCRAMBLE_LABEL, Wide(kDeclareUnscrambleHead) + Wide(kDeclarationTail) + L" "},
    };
    auto expectRead = [&](const std::vector<Shown> &controls, const char *step) {
        SCOPED_TRACE(step);
        for (const Shown &c : controls) {
            SCOPED_TRACE(c.id);
            const bool button = c.id == IDC_SCRAMBLE_BUTTON || c.id == IDC_UNSCRAMBLE_BUTTON;
            const AccessibleReading read = ReadAccessible(demo.Item(c.id));
            ASSERT_EQ(read.status, S_OK);
            EXPECT_TRUE(NamedAsShown(read, c.text, wine));
            EXPECT_EQ(read.state & (STATE_SYSTEM_INVISIBLE | STATE_SYSTEM_UNAVAILABLE), 0);
            if (wine) {
                EXPECT_EQ(read.role, ROLE_SYSTEM_CLIENT);
                EXPECT_EQ(read.defaultActionStatus, S_FALSE);
                EXPECT_EQ(read.defaultAction, L"");
            } else {
                EXPECT_EQ(read.role, button ? ROLE_SYSTEM_PUSHBUTTON : ROLE_SYSTEM_STATICTEXT);
                if (button) {
                    EXPECT_EQ(read.defaultAction, L"Press");
                }
            }
        }
    };
    expectRead(initial, "the dialog as it opens");
    if (wine) {
        // Not implemented under Wine, so the buttons are not pressed.
        EXPECT_EQ(DoDefaultAction(demo.Item(IDC_SCRAMBLE_BUTTON)), E_NOTIMPL);
        EXPECT_EQ(Read(demo, "the default action").plain, kSample);
    }

    ASSERT_TRUE(Clicked(demo, IDC_SCRAMBLE_BUTTON, "scramble"));
    ASSERT_EQ(Read(demo, "scramble").scrambled, scrambledText);
    expectRead({{IDC_PLAIN_LABEL, L""}, {IDC_SCRAMBLED_LABEL, scrambledText}}, "scramble");
    // The mnemonic "&" is gone; the doubled one stays under Wine.
    EXPECT_EQ(ReadAccessible(demo.Item(IDC_SCRAMBLED_LABEL)).name, (wine ? L"Tied && " : L"Tied & ") + kSample);

    ASSERT_TRUE(Clicked(demo, IDC_UNSCRAMBLE_BUTTON, "unscramble"));
    ASSERT_EQ(Read(demo, "unscramble").plain, kSample);
    expectRead({{IDC_PLAIN_LABEL, kSample}, {IDC_SCRAMBLED_LABEL, L""}}, "unscramble");

    EXPECT_TRUE(EndsWith(demo.CloseAndWait(), 0, "the system close command"));
}

// The check of the names above fails on a label that the program draws
// without its window text: a screen reader reads nothing there.
TEST(ScreenReaderCheck, FailsOnALabelDrawnWithoutItsWindowText) {
    const DrawnLabel window;
    ASSERT_NE(window.Label(), nullptr);
    const AccessibleReading read = ReadAccessible(window.Label());
    ASSERT_EQ(read.status, S_OK);
    EXPECT_FALSE(NamedAsShown(read, DrawnLabel::kShown, RunningOnWine()));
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
