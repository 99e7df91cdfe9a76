// What the dialog procedure answers outside the run loop: the colour
// messages, and the focus across deactivation and reactivation.
#include "built_dialog.h"
#include "fpu.h"

namespace {

// Hands the dialog single messages, with no message loop, and checks what comes back. The painting
// tests give a colour message a device context, then compare the colours left in it and the brush
// returned. The focus tests move the focus between deactivation and reactivation messages, then
// compare the saved window with the real focus. Each test starts from a dialog built by the shared
// fixture, which also destroys it; a second dialog is the test's own to destroy.
const UINT kColorMessages[] = {WM_CTLCOLORMSGBOX, WM_CTLCOLOREDIT,      WM_CTLCOLORLISTBOX, WM_CTLCOLORBTN,
                               WM_CTLCOLORDLG,    WM_CTLCOLORSCROLLBAR, WM_CTLCOLORSTATIC};

// A device context of the control, released at the end of the scope.
struct ControlDc {
    explicit ControlDc(HWND w) : window(w), dc(GetDC(w)) {}
    // ReleaseDC needs the window the context came from, so both are kept.
    ~ControlDc() { ReleaseDC(window, dc); }
    HWND window;
    HDC dc;
};

// GetObjectW returns the number of bytes it filled in, so a handle that is no brush gives 0 and
// fails the first check. The checks are EXPECT because ASSERT cannot be used in a function that
// returns a value.
COLORREF BrushColor(HBRUSH brush) {
    LOGBRUSH lb{};
    EXPECT_EQ(GetObjectW(brush, sizeof lb, &lb), static_cast<int>(sizeof lb));
    EXPECT_EQ(lb.lbStyle, static_cast<UINT>(BS_SOLID));
    return lb.lbColor;
}

using LabelPainting = BuiltDialogTest;

TEST_F(LabelPainting, TextLabelsGetWhiteOnTheirColour) {
    struct Case {
        int id;
        COLORREF back;
    };
    const Case cases[] = {{IDC_PLAIN_LABEL, RGB(0, 128, 0)}, {IDC_SCRAMBLED_LABEL, RGB(128, 0, 0)}};
    for (const Case &c : cases) {
        for (UINT message : kColorMessages) {
            SCOPED_TRACE(testing::Message() << c.id << " message " << message);
            ControlDc control(Item(c.id));
            // Through the platform's dialog window procedure, as a repaint does.
            const LRESULT brush = SendMessageW(Dialog(), message, reinterpret_cast<WPARAM>(control.dc),
                                               reinterpret_cast<LPARAM>(control.window));
            // For colour messages the platform passes the procedure's own return value on as the
            // brush, so 0 would mean that no brush was given.
            ASSERT_NE(brush, 0);
            EXPECT_EQ(GetTextColor(control.dc), RGB(255, 255, 255));
            EXPECT_EQ(GetBkColor(control.dc), c.back);
            EXPECT_EQ(GetBkMode(control.dc), OPAQUE);
            EXPECT_EQ(BrushColor(reinterpret_cast<HBRUSH>(brush)), c.back);
        }
    }
}

TEST_F(LabelPainting, OtherWindowsAreLeftToThePlatform) {
    // The 0 stands for the dialog window itself.
    const int ids[] = {IDC_SCRAMBLE_BUTTON, IDC_UNSCRAMBLE_BUTTON, IDC_DECLARE_SCRAMBLE_LABEL,
                       IDC_DECLARE_UNSCRAMBLE_LABEL, 0};
    for (int id : ids) {
        HWND window = id != 0 ? Item(id) : Dialog();
        for (UINT message : kColorMessages) {
            ControlDc control(window);
            // Called directly, because through SendMessageW the platform would replace FALSE with
            // its default brush and hide the refusal.
            EXPECT_EQ(MainDialogHostProc(Dialog(), message, reinterpret_cast<WPARAM>(control.dc),
                                         reinterpret_cast<LPARAM>(window)),
                      FALSE)
                << id << " message " << message;
        }
    }
}

TEST_F(LabelPainting, ALabelWithoutBrushIsPaintedOnButtonFace) {
    ControlColors *colors = FindControlColors(Dialog(), Item(IDC_SCRAMBLED_LABEL));
    ASSERT_NE(colors, nullptr);
    const HBRUSH made = colors->BackBrush;
    colors->BackBrush = nullptr;  // as when CreateSolidBrush failed
    ControlDc control(Item(IDC_SCRAMBLED_LABEL));
    const INT_PTR brush = MainDialogHostProc(Dialog(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(control.dc),
                                             reinterpret_cast<LPARAM>(control.window));
    // The record gets its brush back before the dialog is destroyed, so that teardown finds it as
    // it was built.
    colors->BackBrush = made;
    // System colour brushes are cached by the platform, so equal handles are expected here, not
    // just equal colours.
    EXPECT_EQ(reinterpret_cast<HBRUSH>(brush), GetSysColorBrush(COLOR_BTNFACE));
    EXPECT_EQ(GetTextColor(control.dc), RGB(255, 255, 255));
    EXPECT_EQ(GetBkColor(control.dc), GetSysColor(COLOR_BTNFACE));
}

TEST_F(LabelPainting, DialogsShareBrushesOfOneColourUntilTheLastIsGone) {
    MainDialogParts second = BuildMainDialog(nullptr, MainDialogHostProc);
    ASSERT_NE(second.Dialog, nullptr);
    // The record is used without a null check, so the id must be that of a control with colours of
    // its own, as both labels are.
    auto brushOf = [](HWND dialog, int id) { return FindControlColors(dialog, GetDlgItem(dialog, id))->BackBrush; };
    const HBRUSH green = brushOf(Dialog(), IDC_PLAIN_LABEL);
    const HBRUSH red = brushOf(Dialog(), IDC_SCRAMBLED_LABEL);
    EXPECT_EQ(brushOf(second.Dialog, IDC_PLAIN_LABEL), green);
    EXPECT_EQ(brushOf(second.Dialog, IDC_SCRAMBLED_LABEL), red);

    // The fixture's dialog goes first, while the second still uses the brushes. TearDown tests
    // IsWindow, so it does not destroy this one again.
    DestroyWindow(Dialog());
    EXPECT_EQ(GetObjectType(green), static_cast<DWORD>(OBJ_BRUSH));
    EXPECT_EQ(GetObjectType(red), static_cast<DWORD>(OBJ_BRUSH));
    DestroyWindow(second.Dialog);
    // GetObjectType gives 0 for a handle that no longer names an object.
    EXPECT_EQ(GetObjectType(green), 0u);
    EXPECT_EQ(GetObjectType(red), 0u);
}

class FocusRestore : public BuiltDialogTest {
protected:
    HWND SavedFocus() const { return FindDialogState(Dialog())->SavedFocus; }
};

TEST_F(FocusRestore, ReactivationGivesTheFocusBackToWhereItWas) {
    struct Case {
        int focusedAtDeactivation;  // 0: no window has the focus
        int focusedMeanwhile;
        int focusedAfterwards;
    };
    // In the first row the unscramble button is saved, the scramble button takes the focus, and
    // reactivation returns it to the unscramble button. In the last row nothing is saved, so the
    // focus stays where it was put meanwhile.
    const Case cases[] = {
        {IDC_UNSCRAMBLE_BUTTON, IDC_SCRAMBLE_BUTTON, IDC_UNSCRAMBLE_BUTTON},
        {IDC_SCRAMBLE_BUTTON, IDC_UNSCRAMBLE_BUTTON, IDC_SCRAMBLE_BUTTON},
        {0, IDC_SCRAMBLE_BUTTON, IDC_SCRAMBLE_BUTTON},
    };
    // The platform's default control word; the handler puts the program's back
    // after its focus calls.
    constexpr std::uint16_t kOtherFpuMode = 0x027F;
    AttachAndShow();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.focusedAtDeactivation);
        SetFocus(c.focusedAtDeactivation != 0 ? Item(c.focusedAtDeactivation) : nullptr);
        // Set to another mode just before the message, so that finding the program's mode
        // afterwards shows that the handler restored it.
        SetFpuControlWord(kOtherFpuMode);
        SendMessageW(Dialog(), WM_NCACTIVATE, FALSE, 0);
        EXPECT_TRUE(InProgramFpuMode());
        EXPECT_EQ(SavedFocus(), c.focusedAtDeactivation != 0 ? Item(c.focusedAtDeactivation) : nullptr);
        SetFocus(Item(c.focusedMeanwhile));
        SetFpuControlWord(kOtherFpuMode);
        SendMessageW(Dialog(), WM_NCACTIVATE, TRUE, 0);
        if (c.focusedAtDeactivation != 0) {
            EXPECT_TRUE(InProgramFpuMode());  // put back after SetFocus
        }
        EXPECT_EQ(GetFocus(), Item(c.focusedAfterwards));
        // The saved window is used once: reactivation clears it, so the next row starts with none.
        EXPECT_EQ(SavedFocus(), nullptr);
    }
    // The last row does not check the mode after reactivation, so it is restored here for the
    // tests that follow on this thread.
    RestoreFpuMode();
}

TEST_F(FocusRestore, EachDialogGivesTheFocusBackOnlyToItsOwnControl) {
    MainDialogParts other = BuildMainDialog(nullptr, MainDialogHostProc);
    ASSERT_NE(other.Dialog, nullptr);
    // AttachAndShow does this only for the fixture's dialog.
    FindDialogState(other.Dialog)->Run.Callback = MainDialogProc;
    // Shown without being activated.
    ShowWindow(other.Dialog, SW_SHOWNA);
    AttachAndShow();
    const HWND mine = Item(IDC_UNSCRAMBLE_BUTTON);
    const HWND theirs = GetDlgItem(other.Dialog, IDC_SCRAMBLE_BUTTON);

    // This dialog is deactivated with the focus on its unscramble button;
    // the other one comes active (the platform moves the activation) and is
    // deactivated in turn with the focus on its scramble button.
    SetFocus(mine);
    SendMessageW(Dialog(), WM_NCACTIVATE, FALSE, 0);
    SetFocus(theirs);
    // If both dialogs shared one saved window, this would overwrite the unscramble button with the
    // other dialog's scramble button, and the first check below would fail.
    SendMessageW(other.Dialog, WM_NCACTIVATE, FALSE, 0);

    SendMessageW(Dialog(), WM_NCACTIVATE, TRUE, 0);
    EXPECT_EQ(GetFocus(), mine) << "this dialog's reactivation used the other's saved focus";
    SendMessageW(other.Dialog, WM_NCACTIVATE, TRUE, 0);
    EXPECT_EQ(GetFocus(), theirs);
    DestroyWindow(other.Dialog);
    RestoreFpuMode();
}

}  // namespace
