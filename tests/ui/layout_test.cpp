// The main dialog as BuildMainDialog leaves it: hidden, with its caption
// and client area; six controls that stay apart inside it, each with an id
// of its own and a text that fits its box at its font; the two fonts.
#include <new>
#include <set>
#include <vector>

#include "built_dialog.h"
#include "gdi_watch.h"

namespace {

// While set, every nothrow allocation of this test program fails: the
// dialog code makes its font records with new (std::nothrow).
bool g_nothrowNewFails = false;

// A scope guard, so the failure ends with the block even when a failed ASSERT returns from the
// test early.
struct NothrowNewFails {
    NothrowNewFails() { g_nothrowNewFails = true; }
    ~NothrowNewFails() { g_nothrowNewFails = false; }
};

}  // namespace

// This test program's nothrow operator new (the language lets a program
// replace it): the C++ library's, which calls the throwing one, but for the
// failure on demand.
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    // Only the nothrow form fails here; the throwing operator new still works, so strings and
    // vectors go on allocating while the flag is set.
    if (g_nothrowNewFails) return nullptr;
    // The function is noexcept, so a bad_alloc that got out would end the program. Taking the
    // memory from the throwing form also means the ordinary operator delete matches it.
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

namespace {

// Collects the direct children in z-order, topmost first; a dialog without controls gives an empty
// vector.
std::vector<HWND> Children(HWND dialog) {
    std::vector<HWND> children;
    for (HWND c = GetWindow(dialog, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        children.push_back(c);
    }
    return children;
}

bool IsButton(HWND control) {
    wchar_t className[32] = {};
    GetClassNameW(control, className, 32);
    // Window class names do not depend on case. If GetClassNameW fails, the zeroed buffer compares
    // as an empty name and the control counts as no button.
    return _wcsicmp(className, L"Button") == 0;
}

RECT RectInDialog(HWND dialog, HWND control) {
    RECT r{};
    GetWindowRect(control, &r);
    // GetWindowRect gives screen coordinates, and a null source window tells MapWindowPoints so.
    // The RECT is passed as its two corner points, hence the count of 2.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT *>(&r), 2);
    return r;
}

// Where a control draws its text, and how it lays it out there, as the
// platform's controls do: a push button on one line, centred inside its
// raised edge and the focus rectangle's margin; a left-aligned static
// across its client area, wrapping at word breaks, "&" marking a mnemonic.
struct TextRoom {
    RECT room;
    UINT format;
};

TextRoom TextRoomOf(HWND control) {
    TextRoom t{{}, DT_LEFT | DT_WORDBREAK | DT_EXPANDTABS};
    GetClientRect(control, &t.room);
    if (IsButton(control)) {
        // Negative amounts shrink the rectangle on both sides. With edges 2 pixels wide and high,
        // a client area of 80 by 24 loses 4 on each side and leaves 72 by 16 for the text.
        InflateRect(&t.room, -2 * GetSystemMetrics(SM_CXEDGE), -2 * GetSystemMetrics(SM_CYEDGE));
        t.format = DT_CENTER | DT_SINGLELINE;
    }
    return t;
}

// The size of the control's text laid out in `room`'s width, measured with
// the font the control has, on the control's own device context.
SIZE TextSize(HWND control, const TextRoom &room) {
    const std::wstring text = WindowText(control);
    const HFONT font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    RECT r = room.room;
    HDC dc = GetDC(control);
    // Without a device context or a font the size comes back as zero by zero, which the caller has
    // to tell apart from a text that fits.
    if (dc == nullptr || font == nullptr) {
        if (dc != nullptr) ReleaseDC(control, dc);
        return {};
    }
    const HGDIOBJ old = SelectObject(dc, font);
    // DT_CALCRECT draws nothing and changes r instead. Wrapped text keeps the width and moves the
    // bottom down to the last line, unless a single word is wider, which moves the right edge out;
    // a single line sets the right edge to its own length. So either kind of overflow shows up in
    // the returned size.
    DrawTextW(dc, text.c_str(), -1, &r, room.format | DT_CALCRECT);
    // The control's device context must not keep the font selected when it is released, since a
    // font cannot be deleted while it is selected into one.
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return {r.right - r.left, r.bottom - r.top};
}

LOGFONTW FontOf(HFONT font) {
    LOGFONTW lf{};
    // GetObjectW returns the number of bytes it stored. For a handle that is no font the
    // expectation fails and the caller gets the zeroed structure.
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
    // WS_VISIBLE is in the mask but not in the expected value, so this also demands that the bit
    // is clear.
    EXPECT_EQ(style & (WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE), WS_POPUP | WS_CAPTION | WS_SYSMENU);
    EXPECT_EQ(GetWindowLongPtrW(Dialog(), GWL_EXSTYLE) & WS_EX_CONTROLPARENT, WS_EX_CONTROLPARENT);
    // The dialog font stays the template's: normal weight.
    HFONT dialogFont = reinterpret_cast<HFONT>(SendMessageW(Dialog(), WM_GETFONT, 0, 0));
    ASSERT_NE(dialogFont, nullptr);
    EXPECT_EQ(FontOf(dialogFont).lfWeight, FW_NORMAL);
}

TEST_F(MainDialogLayout, ControlsHaveIdsOfTheirOwnAndStayApartInsideTheDialog) {
    const std::vector<HWND> children = Children(Dialog());
    ASSERT_EQ(children.size(), 6u);
    RECT client{};
    GetClientRect(Dialog(), &client);
    std::set<int> ids;
    for (std::size_t i = 0; i < children.size(); ++i) {
        const int id = GetDlgCtrlID(children[i]);
        SCOPED_TRACE(id);
        EXPECT_TRUE(ids.insert(id).second) << "a second control with this id";
        const RECT r = RectInDialog(Dialog(), children[i]);
        // The right and bottom of a RECT lie just outside it, so a control may end exactly on the
        // client area's edge.
        EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= client.right && r.bottom <= client.bottom)
            << r << " reaches outside the client area " << client;
        // Comparing only with earlier controls checks each pair once: six controls make 1 + 2 + 3
        // + 4 + 5 = 15 pairs. IntersectRect reports nothing for rectangles that merely touch, so
        // neighbours may share an edge.
        for (std::size_t j = 0; j < i; ++j) {
            RECT common{};
            const RECT other = RectInDialog(Dialog(), children[j]);
            EXPECT_FALSE(IntersectRect(&common, &r, &other))
                << r << " overlaps control " << GetDlgCtrlID(children[j]) << " at " << other;
        }
    }
}

TEST_F(MainDialogLayout, EveryTextFitsItsBoxAtItsFont) {
    const std::vector<HWND> children = Children(Dialog());
    ASSERT_EQ(children.size(), 6u);
    for (HWND c : children) {
        SCOPED_TRACE(GetDlgCtrlID(c));
        const TextRoom room = TextRoomOf(c);
        const SIZE size = TextSize(c, room);
        // A failed measurement yields zero, which would pass both upper bounds below without
        // testing anything.
        ASSERT_GT(size.cx, 0) << "the text could not be measured";
        const LONG width = room.room.right - room.room.left, height = room.room.bottom - room.room.top;
        EXPECT_LE(size.cx, width) << "\"" << WindowText(c) << "\" is wider than its box";
        EXPECT_LE(size.cy, height) << "\"" << WindowText(c) << "\" needs more lines than its box holds";
    }
}

TEST_F(MainDialogLayout, DeclarationTextsEndDifferently) {
    const std::wstring scramble = WindowText(Item(IDC_DECLARE_SCRAMBLE_LABEL));
    const std::wstring unscramble = WindowText(Item(IDC_DECLARE_UNSCRAMBLE_LABEL));
    // back() on an empty string is undefined, so both texts must be known to hold something before
    // their last characters are read.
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
    // The user counts add up to the dialog's six controls, 4 + 2, so none is left without one of
    // these fonts.
    const Font fonts[] = {{parts.LabelFont.get(), 8, 4, IDC_PLAIN_LABEL},
                          {parts.ButtonFont.get(), 12, 2, IDC_SCRAMBLE_BUTTON}};
    for (const Font &f : fonts) {
        SCOPED_TRACE(f.points);
        ASSERT_NE(f.record->Object, nullptr);
        EXPECT_EQ(f.record->Users, f.users);
        const LOGFONTW lf = FontOf(f.record->Object);
        // The expected height is computed from the resolution of a control that uses the font, so
        // the test holds at other display scalings too.
        EXPECT_EQ(lf.lfHeight, FontHeight(f.points, LogPixelsY(Item(f.firstControl))));
        EXPECT_EQ(lf.lfWeight, FW_BOLD);
        EXPECT_EQ(lf.lfWidth, 0);
        EXPECT_EQ(lf.lfItalic, 0);
        EXPECT_EQ(lf.lfCharSet, ANSI_CHARSET);
        EXPECT_EQ(lf.lfPitchAndFamily, 0);
        EXPECT_STREQ(lf.lfFaceName, L"MS Sans Serif");
    }
    EXPECT_NE(parts.LabelFont->Object, parts.ButtonFont->Object);
    // The buttons have the large font, the labels the small one.
    for (HWND c : Children(Dialog())) {
        SCOPED_TRACE(GetDlgCtrlID(c));
        const DialogFont *font = IsButton(c) ? parts.ButtonFont.get() : parts.LabelFont.get();
        // Two separate facts have to agree: the record the dialog code keeps for the control, and
        // the handle the control itself answers with.
        EXPECT_EQ(FindControlFont(Dialog(), c), font);
        EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(c, WM_GETFONT, 0, 0)), font->Object);
    }
}

TEST_F(MainDialogLayout, DestroyingTheDialogEndsFontUsesAndDeletesBrushesNotFonts) {
    // The brush handles are read first, because once the dialog is destroyed its state can no
    // longer be looked up.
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
    // The font object still exists although its record has no users left: a count of zero does not
    // delete it, ReleaseFont does.
    EXPECT_EQ(GetObjectType(label), static_cast<DWORD>(OBJ_FONT));
    ReleaseFont(*parts.LabelFont);
    ReleaseFont(*parts.ButtonFont);
    EXPECT_EQ(GetObjectType(label), 0u);
    EXPECT_EQ(GetObjectType(button), 0u);
}

TEST_F(MainDialogLayout, AFontDestroyedBeforeItsDialogLeavesNoControlOnIt) {
    // Copied out because the record that holds this handle is gone after the assignment below.
    const HFONT label = parts.LabelFont->Object;
    const HFONT dialogFont = reinterpret_cast<HFONT>(SendMessageW(Dialog(), WM_GETFONT, 0, 0));
    ASSERT_EQ(GetObjectType(label), static_cast<DWORD>(OBJ_FONT));
    parts.LabelFont = OwnedFont();  // while four controls still use it

    EXPECT_EQ(GetObjectType(label), 0u) << "the font's object outlived its record";
    for (HWND c : Children(Dialog())) {
        SCOPED_TRACE(GetDlgCtrlID(c));
        // Labels fall back to the dialog's own font, while the buttons, whose record was not
        // touched, keep theirs.
        const HFONT expected = IsButton(c) ? parts.ButtonFont->Object : dialogFont;
        EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(c, WM_GETFONT, 0, 0)), expected);
        EXPECT_EQ(FindControlFont(Dialog(), c), IsButton(c) ? parts.ButtonFont.get() : nullptr);
    }
    DestroyWindow(Dialog());
    // The later destruction must still end the two button uses, with the label record already
    // gone.
    EXPECT_EQ(parts.ButtonFont->Users, 0);
}

TEST(BuildMainDialog, WithoutAFreeRecordLeavesTheDialogOut) {
    const int windowsBefore = ThreadWindowCount();
    MainDialogParts parts{};
    {
        AllDialogRecordsTaken taken;
        // If no record had been taken, the build would not be short of one and the test would
        // prove nothing.
        ASSERT_FALSE(taken.windows.empty());
        parts = BuildMainDialog(nullptr, MainDialogHostProc);
    }
    EXPECT_EQ(parts.Dialog, nullptr);
    EXPECT_EQ(ThreadWindowCount(), windowsBefore) << "a window was left behind";
    // The font records themselves exist here, only without an object, which is why they can be
    // dereferenced; in the test without memory the pointers are null.
    EXPECT_EQ(parts.LabelFont->Object, nullptr);
    EXPECT_EQ(parts.ButtonFont->Object, nullptr);
}

TEST(BuildMainDialog, WithoutMemoryForItsFontsKeepsTheDialogFont) {
    GdiWatch watch;
    ASSERT_TRUE(watch.Watching());
    MainDialogParts parts{};
    {
        // The failure covers the build alone and ends before the checks.
        NothrowNewFails noMemory;
        parts = BuildMainDialog(nullptr, MainDialogHostProc);
    }
    ASSERT_NE(parts.Dialog, nullptr) << "a missing font stopped the build";
    EXPECT_EQ(parts.LabelFont, nullptr);
    EXPECT_EQ(parts.ButtonFont, nullptr);
    const HFONT dialogFont = reinterpret_cast<HFONT>(SendMessageW(parts.Dialog, WM_GETFONT, 0, 0));
    const std::vector<HWND> children = Children(parts.Dialog);
    EXPECT_EQ(children.size(), 6u);
    for (HWND c : children) {
        SCOPED_TRACE(GetDlgCtrlID(c));
        EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(c, WM_GETFONT, 0, 0)), dialogFont);
        EXPECT_EQ(FindControlFont(parts.Dialog, c), nullptr);
    }
    // The dialog's own font is not in this count, since it is not made through the program's
    // import slots.
    EXPECT_EQ(watch.Made(), 2u) << "the labels' two brushes, and no font";
    DestroyWindow(parts.Dialog);
    EXPECT_TRUE(watch.StillAlive().empty());
}

TEST(BuildMainDialog, WithoutADialogMakesNoFontObject) {
    // An owner that no longer exists: the platform refuses the dialog.
    HWND gone =
        CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    // The handle keeps its value but names no window any more.
    DestroyWindow(gone);
    const MainDialogParts parts = BuildMainDialog(gone, MainDialogHostProc);
    EXPECT_EQ(parts.Dialog, nullptr);
    EXPECT_EQ(parts.LabelFont->Object, nullptr);
    EXPECT_EQ(parts.ButtonFont->Object, nullptr);
    EXPECT_EQ(parts.LabelFont->Users, 0);
    EXPECT_EQ(parts.ButtonFont->Users, 0);
}

}  // namespace
