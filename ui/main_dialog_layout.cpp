#include "main_dialog_layout.h"

#include <cwchar>
#include <new>

#include "byte_string.h"
#include "scramble_state.h"

namespace {

// The requested style names WS_VISIBLE; the dialog is created without it
// and shown by the run. One number on purpose, not a list of flags: each of
// its bits is meant, DS_3DLOOK and DS_NOFAILCREATE among them; keep it so.
constexpr DWORD kRequestedDialogStyle = 0x94C800D4;
constexpr DWORD kLabelStyle = 0x50000000;   // WS_CHILD | WS_VISIBLE | SS_LEFT
constexpr DWORD kButtonStyle = 0x50010000;  // WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON

constexpr COLORREF kWhite = 0x00FFFFFF;

constexpr ByteLiteral kTemplateTitle(" ");
constexpr ByteLiteral kFaceName("MS Sans Serif");
constexpr ByteLiteral kNoText("");

enum class FontKind { Label, Button };

struct ControlDef {
    int Id;
    const wchar_t *ClassName;
    // The text is Head joined with Tail; an empty Tail leaves Head itself.
    ByteView Head;
    ByteView Tail;
    int X, Y, Width, Height;
    DWORD Style;
    bool Colored;
    COLORREF BackColor;
    FontKind Font;
};

// In creation order, which is also the Z order and the tab order.
const ControlDef kControls[] = {
    {IDC_PLAIN_LABEL, L"STATIC", SampleText.View(), kNoText.View(), 5, 5, 280, 25, kLabelStyle, true,
     kPlainLabelBackColor, FontKind::Label},
    {IDC_SCRAMBLED_LABEL, L"STATIC", kScrambledLabelText.View(), kNoText.View(), 295, 5, 280, 25, kLabelStyle, true,
     kScrambledLabelBackColor, FontKind::Label},
    {IDC_SCRAMBLE_BUTTON, L"BUTTON", kScrambleButtonText.View(), kNoText.View(), 5, 35, 280, 25, kButtonStyle, false, 0,
     FontKind::Button},
    {IDC_UNSCRAMBLE_BUTTON, L"BUTTON", kUnscrambleButtonText.View(), kNoText.View(), 295, 35, 280, 25, kButtonStyle,
     false, 0, FontKind::Button},
    {IDC_DECLARE_SCRAMBLE_LABEL, L"STATIC", kDeclareScrambleHead.View(), kDeclarationTail.View(), 10, 75, 565, 15,
     kLabelStyle, false, 0, FontKind::Label},
    {IDC_DECLARE_UNSCRAMBLE_LABEL, L"STATIC", kDeclareUnscrambleHead.View(), kDeclarationTailSpaced.View(), 10, 90, 565,
     15, kLabelStyle, false, 0, FontKind::Label},
};

HINSTANCE ModuleInstance() { return GetModuleHandleW(nullptr); }

OwnedFont NewBoldFont(int points) {
    // Without memory the font is null, left out like any other piece that
    // cannot be made: nothing here throws.
    OwnedFont font(new (std::nothrow) DialogFont());
    if (!font) return font;
    font->Points = points;
    LOGFONTW &lf = font->LogFont;
    lf.lfWeight = FW_BOLD;
    lf.lfCharSet = ANSI_CHARSET;
    const Utf16String face = ToUtf16(kFaceName);
    wcsncpy(lf.lfFaceName, face.CStr(), LF_FACESIZE - 1);
    return font;
}

void CreateControl(HWND dialog, HFONT dialogFont, const ControlDef &def) {
    const Utf16String text = ToUtf16(Concatenate(def.Head, def.Tail));
    // Both corners are mapped, so neighbouring controls meet exactly where
    // their dialog-unit edges do.
    RECT r{def.X, def.Y, def.X + def.Width, def.Y + def.Height};
    MapDialogRect(dialog, &r);
    HWND control = CreateWindowExW(0, def.ClassName, text.CStr(), def.Style, r.left, r.top, r.right - r.left,
                                   r.bottom - r.top, dialog, reinterpret_cast<HMENU>(static_cast<INT_PTR>(def.Id)),
                                   ModuleInstance(), nullptr);
    if (control != nullptr) {
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(dialogFont), TRUE);
    }
}

void SetLabelColors(HWND dialog, int id, COLORREF backColor) {
    HWND control = GetDlgItem(dialog, id);
    if (control == nullptr) return;
    // Takes effect at the next paint, the first of which comes when the
    // dialog is shown.
    SetControlColors(dialog, control, kWhite, backColor);
}

void AssignFont(HWND dialog, int id, DialogFont *fontRecord) {
    HWND control = GetDlgItem(dialog, id);
    if (control == nullptr || fontRecord == nullptr) return;
    DialogFont &font = *fontRecord;
    if (font.Object == nullptr) {
        // The size follows the resolution of the first control to get it.
        HDC dc = GetDC(control);
        const int logPixelsY = GetDeviceCaps(dc, LOGPIXELSY);
        ReleaseDC(control, dc);
        font.LogFont.lfHeight = FontHeight(font.Points, logPixelsY);
        font.Object = CreateFontIndirectW(&font.LogFont);
        // Without an object the control keeps the dialog font; the next
        // assignment of this font tries again.
        if (font.Object == nullptr) return;
    }
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font.Object), TRUE);
    NoteControlFont(dialog, control, &font);
}

}  // namespace

LONG FontHeight(int points, int logPixelsY) {
    const long scaled = static_cast<long>(points) * logPixelsY;
    long quotient = scaled / 72;
    const long twiceRemainder = 2 * (scaled % 72);
    if (twiceRemainder > 72 || (twiceRemainder == 72 && quotient % 2 != 0)) ++quotient;
    return -quotient;
}

DialogTemplate MainDialogTemplate() {
    const Utf16String title = ToUtf16(kTemplateTitle);
    const Utf16String face = ToUtf16(kFaceName);
    DialogTemplateFields fields{};
    fields.HelpId = 0;
    fields.ExStyle = WS_EX_CONTROLPARENT;
    fields.Style = kRequestedDialogStyle & ~WS_VISIBLE;
    fields.X = 94;
    fields.Y = 130;
    fields.Cx = 581;
    fields.Cy = 109;
    fields.Title = title.CStr();
    fields.PointSize = 8;
    fields.Weight = FW_NORMAL;
    fields.Italic = FALSE;
    fields.Charset = ANSI_CHARSET;
    fields.Typeface = face.CStr();
    return SerializeDialogTemplate(fields);
}

MainDialogParts BuildMainDialog(HWND owner, DLGPROC proc) {
    MainDialogParts parts{nullptr, NewBoldFont(8), NewBoldFont(12)};
    const DialogTemplate dialogTemplate = MainDialogTemplate();
    // The platform sends WM_INITDIALOG to `proc` inside this call, before
    // the caption is set and before any control exists.
    HWND dialog = CreateDialogIndirectParamW(ModuleInstance(), reinterpret_cast<LPCDLGTEMPLATEW>(dialogTemplate.data()),
                                             owner, proc, 0);
    if (dialog == nullptr) return parts;

    SetWindowTextW(dialog, ToUtf16(kMainDialogCaption).CStr());
    HFONT dialogFont = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
    if (AttachDialogState(dialog, owner, SW_SHOW) == nullptr) {
        // Without its record the dialog could neither be run nor release
        // its colours and fonts: it is left out like a dialog the platform
        // refused, before any control, brush or font object is made.
        DestroyWindow(dialog);
        return parts;
    }
    parts.Dialog = dialog;

    for (const ControlDef &def : kControls) {
        CreateControl(dialog, dialogFont, def);
        if (def.Colored) SetLabelColors(dialog, def.Id, def.BackColor);
    }
    for (const ControlDef &def : kControls) {
        AssignFont(dialog, def.Id, def.Font == FontKind::Label ? parts.LabelFont.get() : parts.ButtonFont.get());
    }
    return parts;
}
