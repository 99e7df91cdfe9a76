// The in-memory dialog template, read back field by field, and the font
// height rule.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "main_dialog_layout.h"

namespace {

// Copies the bytes out with memcpy, so a field can be read as any plain type without alignment or
// aliasing trouble. The offset counts bytes and is not checked against the template's size.
template <typename T>
T At(const DialogTemplate &t, std::size_t offset) {
    T value;
    std::memcpy(&value, reinterpret_cast<const char *>(t.data()) + offset, sizeof value);
    return value;
}

// The byte offset is halved to index 16-bit units, so it must be even. Reading stops at the
// terminator or at the template's end.
std::wstring StringAt(const DialogTemplate &t, std::size_t offset) {
    std::wstring s;
    for (std::size_t i = offset / 2; i < t.size() && t[i] != 0; ++i) {
        s += static_cast<wchar_t>(t[i]);
    }
    return s;
}

TEST(DialogTemplate, HoldsTheMainDialogsFieldsAtTheirOffsets) {
    const DialogTemplate t = MainDialogTemplate();
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(t.data()) % 4, 0u);
    EXPECT_EQ(At<WORD>(t, 0), 1);       // dlgVer
    EXPECT_EQ(At<WORD>(t, 2), 0xFFFF);  // signature
    EXPECT_EQ(At<DWORD>(t, 4), 0u);     // helpID
    EXPECT_EQ(At<DWORD>(t, 8), static_cast<DWORD>(WS_EX_CONTROLPARENT));
    EXPECT_EQ(At<DWORD>(t, 12), 0x84C800D4u);  // 0x94C800D4 without WS_VISIBLE
    EXPECT_EQ(At<WORD>(t, 16), 0);             // cDlgItems
    EXPECT_EQ(At<short>(t, 18), 94);
    EXPECT_EQ(At<short>(t, 20), 130);
    EXPECT_EQ(At<short>(t, 22), 581);
    EXPECT_EQ(At<short>(t, 24), 109);
    EXPECT_EQ(At<WORD>(t, 26), 0);     // no menu
    EXPECT_EQ(At<WORD>(t, 28), 0);     // the predefined dialog class
    // One space and its terminator fill bytes 30 to 33, which puts the point size at 34.
    EXPECT_EQ(StringAt(t, 30), L" ");  // title
    EXPECT_EQ(At<WORD>(t, 34), 8);     // pointsize
    EXPECT_EQ(At<WORD>(t, 36), FW_NORMAL);
    EXPECT_EQ(At<BYTE>(t, 38), 0);  // italic
    EXPECT_EQ(At<BYTE>(t, 39), ANSI_CHARSET);
    EXPECT_EQ(StringAt(t, 40), L"MS Sans Serif");
    // Nothing follows the typeface's terminator: 40 + 28 = 68 bytes.
    EXPECT_EQ(t.size() * 2, 40u + 2 * (13 + 1));
}

TEST(DialogTemplate, AnEmptyTitleIsOneTerminator) {
    DialogTemplateFields fields{};
    fields.Title = nullptr;
    fields.Typeface = L"X";
    const DialogTemplate t = SerializeDialogTemplate(fields);
    // The lone terminator takes two bytes, so the font fields start at 32 and the typeface at 38,
    // not 40.
    EXPECT_EQ(At<WORD>(t, 30), 0);
    EXPECT_EQ(StringAt(t, 38), L"X");
}

TEST(FontHeight, RoundsPointsAtTheResolutionHalvesToEven) {
    struct Case {
        int logPixelsY;
        LONG label;   // 8 points
        LONG button;  // 12 points
    };
    // The height is points * logPixelsY / 72, negated. Two rows hit a half at 12 points: 99 gives
    // 16.5, rounded down to 16, and 81 gives 13.5, rounded up to 14.
    const Case cases[] = {
        {96, -11, -16}, {99, -11, -16}, {120, -13, -20}, {144, -16, -24}, {192, -21, -32},
        {72, -8, -12},  {90, -10, -15}, {81, -9, -14},   {100, -11, -17},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(FontHeight(8, c.logPixelsY), c.label) << c.logPixelsY;
        EXPECT_EQ(FontHeight(12, c.logPixelsY), c.button) << c.logPixelsY;
    }
}

}  // namespace
