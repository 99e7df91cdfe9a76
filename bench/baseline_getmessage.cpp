// The floor the program is measured against: the least a Win32 program can
// do to show a comparable dialog. Two static labels and two push buttons in
// the program's own geometry and with its texts, from a template built in
// memory, the same common controls (the manifest, bench/CMakeLists.txt), and
// a button handler that only moves a fixed text from one label to the other
// with SetWindowTextW. No fonts, colours or library of its own.
//
// Built twice (bench/CMakeLists.txt):
//  - baseline_getmessage.exe: a GetMessageW loop, which waits inside the
//    platform until a message arrives;
//  - baseline_polling.exe (BASELINE_POLLING): a PeekMessageW loop that sleeps
//    1 ms whenever the queue is empty, the same loop the program runs.
//
// C style on purpose: no runtime features beyond what the CRT start-up
// brings, so that nothing but the platform's own cost is measured.
#include <windows.h>

#include "program_names.h"

static const wchar_t kScrambled[] = L"ZYXWVUTSRQPONMLKJIHGEDECBAzyxwvutsrqponmlkjihgfedcba";
// The sample, widened once at start-up (its bytes are ASCII).
static wchar_t g_sample[SampleText.Count + 1];

// A DLGTEMPLATE and its items, written WORD by WORD; each item starts on a
// DWORD boundary.
static WORD g_template[512];
static int g_at;

static void PutWord(WORD w) { g_template[g_at++] = w; }
static void PutDword(DWORD d) {
    PutWord(LOWORD(d));
    PutWord(HIWORD(d));
}
static void PutText(const wchar_t *s) {
    do PutWord(*s);
    while (*s++ != 0);
}
// A text of the program's, ASCII bytes widened to UTF-16 units.
template <size_t N>
static void PutText(const ByteLiteral<N> &text) {
    for (size_t i = 0; i <= text.Count; ++i) PutWord((unsigned char)text.Bytes[i]);
}
static void AlignDword(void) {
    if (g_at & 1) PutWord(0);
}

template <size_t N>
static void PutItem(DWORD style, short x, short y, short cx, short cy, WORD id, WORD atom, const ByteLiteral<N> &text) {
    AlignDword();
    PutDword(style);
    PutDword(0);  // extended style
    PutWord((WORD)x);
    PutWord((WORD)y);
    PutWord((WORD)cx);
    PutWord((WORD)cy);
    PutWord(id);
    PutWord(0xFFFF);  // a predefined class, by atom
    PutWord(atom);
    PutText(text);
    PutWord(0);  // no creation data
}

static const DLGTEMPLATE *BuildTemplate(void) {
    g_at = 0;
    PutDword(WS_POPUP | WS_CLIPSIBLINGS | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_3DLOOK);
    PutDword(WS_EX_CONTROLPARENT);
    PutWord(4);  // items
    PutWord(94);
    PutWord(130);
    PutWord(581);
    PutWord(109);
    PutWord(0);  // no menu
    PutWord(0);  // the predefined dialog class
    PutText(L"BASELINE");
    PutWord(8);
    PutText(L"MS Sans Serif");
    PutItem(WS_CHILD | WS_VISIBLE | SS_LEFT, 5, 5, 280, 25, IDC_PLAIN_LABEL, 0x0082, SampleText);
    PutItem(WS_CHILD | WS_VISIBLE | SS_LEFT, 295, 5, 280, 25, IDC_SCRAMBLED_LABEL, 0x0082, kScrambledLabelText);
    PutItem(WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 5, 35, 280, 25, IDC_SCRAMBLE_BUTTON, 0x0080,
            kScrambleButtonText);
    PutItem(WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 295, 35, 280, 25, IDC_UNSCRAMBLE_BUTTON, 0x0080,
            kUnscrambleButtonText);
    return (const DLGTEMPLATE *)g_template;
}

static INT_PTR CALLBACK BaselineProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    (void)lParam;
    switch (message) {
    case WM_INITDIALOG:
        return TRUE;
    case WM_COMMAND:
        if (HIWORD(wParam) != BN_CLICKED) return FALSE;
        if (LOWORD(wParam) == IDC_SCRAMBLE_BUTTON) {
            SetWindowTextW(GetDlgItem(dialog, IDC_PLAIN_LABEL), L"");
            SetWindowTextW(GetDlgItem(dialog, IDC_SCRAMBLED_LABEL), kScrambled);
        } else if (LOWORD(wParam) == IDC_UNSCRAMBLE_BUTTON) {
            SetWindowTextW(GetDlgItem(dialog, IDC_PLAIN_LABEL), g_sample);
            SetWindowTextW(GetDlgItem(dialog, IDC_SCRAMBLED_LABEL), L"");
        }
        return TRUE;
    case WM_CLOSE:  // the system close command arrives as WM_CLOSE
        DestroyWindow(dialog);
        return TRUE;
    case WM_DESTROY:
        PostQuitMessage(0);
        return TRUE;
    }
    return FALSE;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR commandLine, int show) {
    (void)previous;
    (void)commandLine;
    (void)show;
    for (size_t i = 0; i < SampleText.Count; ++i) g_sample[i] = (unsigned char)SampleText.Bytes[i];
    HWND dialog = CreateDialogIndirectParamW(instance, BuildTemplate(), NULL, BaselineProc, 0);
    if (dialog == NULL) return 1;
    ShowWindow(dialog, SW_SHOW);
    MSG msg;
#ifdef BASELINE_POLLING
    for (;;) {
        if (!PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
            Sleep(1);
            continue;
        }
        if (!IsWindow(dialog) || !IsDialogMessageW(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (!IsWindow(dialog)) break;
    }
#else
    while (GetMessageW(&msg, NULL, 0, 0) > 0) {
        if (!IsDialogMessageW(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
#endif
    return 0;
}
