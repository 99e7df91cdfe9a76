/*
 * Deletes a font's platform object once no control uses it.
 */
#include "dialog_fonts.h"

#include "dialog_window_state.h"

DialogFont::~DialogFont() {
    // Must come first: ReleaseFont does nothing while Users is nonzero.
    ForgetFont(*this);
    ReleaseFont(*this);
}

void ReleaseFont(DialogFont &font) {
    if (font.Object == nullptr || font.Users != 0) return;
    DeleteObject(font.Object);
    font.Object = nullptr;
}
