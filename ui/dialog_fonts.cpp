#include "dialog_fonts.h"

#include <new>

#include "dialog_window_state.h"

DialogFont::~DialogFont() {
    ForgetFont(*this);
    ReleaseFont(*this);
}

void ReleaseFont(DialogFont &font) {
    if (font.Object == nullptr || font.Users != 0) return;
    DeleteObject(font.Object);
    font.Object = nullptr;
}

OwnedFont OwnedFont::Make() {
    OwnedFont owned;
    // The process heap rather than operator new: a failure is a null font,
    // left out like any other piece that cannot be made.
    if (void *block = HeapAlloc(GetProcessHeap(), 0, sizeof(DialogFont))) {
        owned.font_ = new (block) DialogFont();
    }
    return owned;
}

OwnedFont::~OwnedFont() {
    if (font_ == nullptr) return;
    font_->~DialogFont();
    HeapFree(GetProcessHeap(), 0, font_);
}

OwnedFont &OwnedFont::operator=(OwnedFont &&other) noexcept {
    if (this != &other) {
        OwnedFont old(static_cast<OwnedFont &&>(*this));
        font_ = other.font_;
        other.font_ = nullptr;
    }
    return *this;
}
