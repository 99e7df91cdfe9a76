// An extended dialog template (DLGTEMPLATEEX) built in memory, for a dialog
// without controls: they are created as child windows afterwards.
#pragma once

#include <windows.h>

#include <vector>

struct DialogTemplateFields {
    DWORD HelpId;
    DWORD ExStyle;
    DWORD Style;  // needs DS_SETFONT for the font fields to be read
    short X, Y, Cx, Cy;
    const wchar_t *Title;
    WORD PointSize;
    WORD Weight;
    BYTE Italic;
    BYTE Charset;
    const wchar_t *Typeface;
};

// The header is DWORD-aligned (the vector's storage comes from operator new,
// aligned for any fundamental type), and every array after it is a run of
// WORDs: no menu, the predefined dialog class, the title, the font. Pass
// Data() to CreateDialogIndirectParamW.
using DialogTemplate = std::vector<WORD>;
DialogTemplate SerializeDialogTemplate(const DialogTemplateFields &fields);
