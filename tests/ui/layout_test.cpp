// The main dialog as BuildMainDialog leaves it: hidden, six controls with
// their classes, styles, texts and rectangles, the caption, the two fonts.
#include <vector>

#include "built_dialog.h"

namespace {

struct ExpectedControl {
    int id;
    const wchar_t *className;
    DWORD style;
    int x, y, width, height;
    std::wstring text;
    bool buttonFont;
};

const std::wstring kDeclareScrambleLine = Wide(kDeclareScrambleHead) + Wide(kDeclarationTail);
// The second line's tail is the first's and one space, spelled out here
// apart from how program_names.h makes it.
const std::wstring kDeclareUnscrambleLine = Wide(kDeclareUnscrambleHead) + Wide(kDeclarationTail) + L" ";

const ExpectedControl kControls[] = {
    {IDC_PLAIN_LABEL, L"Static", 0x50000000, 5, 5, 280, 25, Wide(SampleText), false},
    {IDC_SCRAMBLED_LABEL, L"Static", 0x50000000, 295, 5, 280, 25, Wide(kScrambledLabelText), false},
    {IDC_SCRAMBLE_BUTTON, L"Button", 0x50010000, 5, 35, 280, 25, Wide(kScrambleButtonText), true},
    {IDC_UNSCRAMBLE_BUTTON, L"Button", 0x50010000, 295, 35, 280, 25, Wide(kUnscrambleButtonText), true},
    {IDC_DECLARE_SCRAMBLE_LABEL, L"Static", 0x50000000, 10, 75, 565, 15, kDeclareScrambleLine, false},
    {IDC_DECLARE_UNSCRAMBLE_LABEL, L"Static", 0x50000000, 10, 90, 565, 15, kDeclareUnscrambleLine, false},
};

std::vector<HWND> Children(HWND dialog) {
    std::vector<HWND> children;
    for (HWND c = GetWindow(dialog, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        children.push_back(c);
    }
    return children;
}

RECT RectInDialog(HWND dialog, HWND control) {
    RECT r{};
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT *>(&r), 2);
    return r;
}

LOGFONTW FontOf(HFONT font) {
    LOGFONTW lf{};
    EXPECT_EQ(GetObjectW(font, sizeof lf, &lf), static_cast<int>(sizeof lf));
    return lf;
}

int LogPixelsY(HWND window) {
    HDC dc = GetDC(window);
    const int value = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(window, dc);
    return value;
}

using MainDialogLayout = BuiltDialogTest;

TEST_F(MainDialogLayout, DialogIsHiddenWithItsCaptionAndClientArea) {
    EXPECT_FALSE(IsWindowVisible(Dialog()));
    EXPECT_EQ(WindowText(Dialog()), Wide(kMainDialogCaption));
    RECT client{};
    GetClientRect(Dialog(), &client);
    EXPECT_EQ(client, Mapped(Dialog(), 0, 0, 581, 109));
    const LONG_PTR style = GetWindowLongPtrW(Dialog(), GWL_STYLE);
    EXPECT_EQ(style & (WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE), WS_POPUP | WS_CAPTION | WS_SYSMENU);
    EXPECT_EQ(GetWindowLongPtrW(Dialog(), GWL_EXSTYLE) & WS_EX_CONTROLPARENT, WS_EX_CONTROLPARENT);
    // The dialog font stays the template's: normal weight.
    HFONT dialogFont = reinterpret_cast<HFONT>(SendMessageW(Dialog(), WM_GETFONT, 0, 0));
    ASSERT_NE(dialogFont, nullptr);
    EXPECT_EQ(FontOf(dialogFont).lfWeight, FW_NORMAL);
}

TEST_F(MainDialogLayout, HasExactlySixControlsInOrderWithTheirLooks) {
    const std::vector<HWND> children = Children(Dialog());
    ASSERT_EQ(children.size(), std::size(kControls));
    for (std::size_t i = 0; i < children.size(); ++i) {
        const ExpectedControl &e = kControls[i];
        SCOPED_TRACE(e.id);
        HWND c = children[i];
        EXPECT_EQ(GetDlgCtrlID(c), e.id);
        wchar_t className[32] = {};
        GetClassNameW(c, className, 32);
        EXPECT_EQ(_wcsicmp(className, e.className), 0) << className;
        EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(c, GWL_STYLE)), e.style);
        EXPECT_EQ(GetWindowLongPtrW(c, GWL_EXSTYLE), 0);
        EXPECT_EQ(WindowText(c), e.text);
        EXPECT_EQ(RectInDialog(Dialog(), c), Mapped(Dialog(), e.x, e.y, e.x + e.width, e.y + e.height));
    }
}

TEST_F(MainDialogLayout, DeclarationTextsEndDifferently) {
    const std::wstring scramble = WindowText(Item(IDC_DECLARE_SCRAMBLE_LABEL));
    const std::wstring unscramble = WindowText(Item(IDC_DECLARE_UNSCRAMBLE_LABEL));
    ASSERT_FALSE(scramble.empty());
    ASSERT_FALSE(unscramble.empty());
    EXPECT_NE(scramble.back(), L' ');
    EXPECT_EQ(unscramble.back(), L' ');
}

TEST_F(MainDialogLayout, ControlsShareTwoBoldFontsSizedForTheResolution) {
    struct Font {
        const DialogFont *record;
        int points;
        int users;
        int firstControl;
    };
    const Font fonts[] = {{parts.LabelFont.get(), 8, 4, IDC_PLAIN_LABEL},
                          {parts.ButtonFont.get(), 12, 2, IDC_SCRAMBLE_BUTTON}};
    for (const Font &f : fonts) {
        SCOPED_TRACE(f.points);
        ASSERT_NE(f.record->Object, nullptr);
        EXPECT_EQ(f.record->Users, f.users);
        const LOGFONTW lf = FontOf(f.record->Object);
        EXPECT_EQ(lf.lfHeight, FontHeight(f.points, LogPixelsY(Item(f.firstControl))));
        EXPECT_EQ(lf.lfWeight, FW_BOLD);
        EXPECT_EQ(lf.lfWidth, 0);
        EXPECT_EQ(lf.lfItalic, 0);
        EXPECT_EQ(lf.lfCharSet, ANSI_CHARSET);
        EXPECT_EQ(lf.lfPitchAndFamily, 0);
        EXPECT_STREQ(lf.lfFaceName, L"MS Sans Serif");
    }
    EXPECT_NE(parts.LabelFont->Object, parts.ButtonFont->Object);
    for (const ExpectedControl &e : kControls) {
        SCOPED_TRACE(e.id);
        const DialogFont *font = e.buttonFont ? parts.ButtonFont.get() : parts.LabelFont.get();
        EXPECT_EQ(FindControlFont(Dialog(), Item(e.id)), font);
        EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(Item(e.id), WM_GETFONT, 0, 0)), font->Object);
    }
}

TEST_F(MainDialogLayout, DestroyingTheDialogEndsFontUsesAndDeletesBrushesNotFonts) {
    const HBRUSH green = FindControlColors(Dialog(), Item(IDC_PLAIN_LABEL))->BackBrush;
    const HBRUSH red = FindControlColors(Dialog(), Item(IDC_SCRAMBLED_LABEL))->BackBrush;
    ASSERT_NE(green, red);
    DestroyWindow(Dialog());
    EXPECT_EQ(FindDialogState(Dialog()), nullptr);
    EXPECT_EQ(parts.LabelFont->Users, 0);
    EXPECT_EQ(parts.ButtonFont->Users, 0);
    EXPECT_EQ(GetObjectType(green), 0u);
    EXPECT_EQ(GetObjectType(red), 0u);

    const HFONT label = parts.LabelFont->Object;
    const HFONT button = parts.ButtonFont->Object;
    EXPECT_EQ(GetObjectType(label), static_cast<DWORD>(OBJ_FONT));
    ReleaseFont(*parts.LabelFont);
    ReleaseFont(*parts.ButtonFont);
    EXPECT_EQ(GetObjectType(label), 0u);
    EXPECT_EQ(GetObjectType(button), 0u);
}

TEST_F(MainDialogLayout, AFontDestroyedBeforeItsDialogLeavesNoControlOnIt) {
    const HFONT label = parts.LabelFont->Object;
    const HFONT dialogFont = reinterpret_cast<HFONT>(SendMessageW(Dialog(), WM_GETFONT, 0, 0));
    ASSERT_EQ(GetObjectType(label), static_cast<DWORD>(OBJ_FONT));
    parts.LabelFont = OwnedFont();  // while four controls still use it

    EXPECT_EQ(GetObjectType(label), 0u) << "the font's object outlived its record";
    for (const ExpectedControl &e : kControls) {
        SCOPED_TRACE(e.id);
        const HFONT expected = e.buttonFont ? parts.ButtonFont->Object : dialogFont;
        EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(Item(e.id), WM_GETFONT, 0, 0)), expected);
        EXPECT_EQ(FindControlFont(Dialog(), Item(e.id)), e.buttonFont ? parts.ButtonFont.get() : nullptr);
    }
    DestroyWindow(Dialog());
    EXPECT_EQ(parts.ButtonFont->Users, 0);
}

TEST(BuildMainDialog, WithoutAFreeRecordLeavesTheDialogOut) {
    const int windowsBefore = ThreadWindowCount();
    MainDialogParts parts{};
    {
        AllDialogRecordsTaken taken;
        ASSERT_FALSE(taken.windows.empty());
        parts = BuildMainDialog(nullptr, MainDialogHostProc);
    }
    EXPECT_EQ(parts.Dialog, nullptr);
    EXPECT_EQ(ThreadWindowCount(), windowsBefore) << "a window was left behind";
    EXPECT_EQ(parts.LabelFont->Object, nullptr);
    EXPECT_EQ(parts.ButtonFont->Object, nullptr);
}

TEST(BuildMainDialog, WithoutADialogMakesNoFontObject) {
    // An owner that no longer exists: the platform refuses the dialog.
    HWND gone =
        CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    DestroyWindow(gone);
    const MainDialogParts parts = BuildMainDialog(gone, MainDialogHostProc);
    EXPECT_EQ(parts.Dialog, nullptr);
    EXPECT_EQ(parts.LabelFont->Object, nullptr);
    EXPECT_EQ(parts.ButtonFont->Object, nullptr);
    EXPECT_EQ(parts.LabelFont->Users, 0);
    EXPECT_EQ(parts.ButtonFont->Users, 0);
}

}  // namespace
