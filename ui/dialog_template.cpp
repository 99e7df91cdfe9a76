#include "dialog_template.h"

#include <cstring>
#include <cwchar>

namespace {

// The fixed part of DLGTEMPLATEEX, which mingw-w64's headers do not declare.
// The platform reads it without padding: cDlgItems is followed directly by
// x, and the variable-length arrays start at byte 26.
#pragma pack(push, 2)
struct DlgTemplateExHeader {
    WORD dlgVer;
    WORD signature;
    DWORD helpID;
    DWORD exStyle;
    DWORD style;
    WORD cDlgItems;
    short x;
    short y;
    short cx;
    short cy;
};
#pragma pack(pop)
static_assert(sizeof(DlgTemplateExHeader) == 26, "DLGTEMPLATEEX header is 26 bytes");

void AppendString(DialogTemplate &out, const wchar_t *text) {
    for (const wchar_t *p = text; p != nullptr && *p != 0; ++p) {
        out.push_back(static_cast<WORD>(*p));
    }
    out.terminate_string();
}

}  // namespace

DialogTemplate SerializeDialogTemplate(const DialogTemplateFields &fields) {
    DlgTemplateExHeader header{};
    header.dlgVer = 1;
    header.signature = 0xFFFF;  // marks the extended form
    header.helpID = fields.HelpId;
    header.exStyle = fields.ExStyle;
    header.style = fields.Style;
    header.cDlgItems = 0;
    header.x = fields.X;
    header.y = fields.Y;
    header.cx = fields.Cx;
    header.cy = fields.Cy;

    DialogTemplate out;
    out.resize(sizeof header / sizeof(WORD));
    std::memcpy(out.data(), &header, sizeof header);
    out.push_back(0);  // menu: none
    out.push_back(0);  // window class: the predefined dialog class
    AppendString(out, fields.Title);
    out.push_back(fields.PointSize);
    out.push_back(fields.Weight);
    // italic and charset are two BYTEs, in this order in memory.
    out.push_back(static_cast<WORD>(fields.Italic | (fields.Charset << 8)));
    AppendString(out, fields.Typeface);
    return out;
}
