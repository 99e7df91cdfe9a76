// What a screen reader reads from another program's control: the control's
// accessible object, as oleacc gives it to assistive technology
// (AccessibleObjectFromWindow with OBJID_CLIENT), asked for its name, role,
// state, keyboard shortcut and default action.
#pragma once

#include <windows.h>

#include <string>

struct AccessibleReading {
    // Of AccessibleObjectFromWindow; nothing else is read when it failed.
    HRESULT status = E_FAIL;
    std::wstring name;  // empty where the control has none (S_FALSE)
    long role = -1;     // -1: no role, or not a number
    long state = 0;
    std::wstring keyboardShortcut;
    HRESULT defaultActionStatus = E_FAIL;
    std::wstring defaultAction;
};

AccessibleReading ReadAccessible(HWND control);
// accDoDefaultAction on the control's accessible object: on Windows a push
// button's is "Press", so only call it where the press is wanted.
HRESULT DoDefaultAction(HWND control);

// Whether this process runs under Wine (ntdll exports wine_get_version).
bool RunningOnWine();

// The name a screen reader is given for a control that shows `text` with
// the mnemonic prefix rule (a control without SS_NOPREFIX). Windows reads
// "&x" as "x" and "&&" as "&", as the control draws them; Wine's oleacc
// drops only the first "&" of the text, so "Lab&el && x" reads there as
// "Label && x".
std::wstring NameForText(const std::wstring &text, bool wine);
