// An extended dialog template (DLGTEMPLATEEX) built in memory, for a dialog
// without controls: they are created as child windows afterwards.
#pragma once

#include <windows.h>

#include <cstddef>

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

// The header is DWORD-aligned, and every array after it is a run of WORDs:
// no menu, the predefined dialog class, the title, the font. Pass data() to
// CreateDialogIndirectParamW. A fixed buffer, so that building the dialog
// allocates nothing; texts that do not fit are cut short, still terminated.
class DialogTemplate {
public:
    static constexpr std::size_t kCapacity = 256;

    void push_back(WORD w) {
        if (count_ < kCapacity) words_[count_++] = w;
    }
    // Ends the last string: its terminator takes the last place if need be.
    void terminate_string() {
        if (count_ < kCapacity)
            words_[count_++] = 0;
        else
            words_[kCapacity - 1] = 0;
    }
    const WORD *data() const { return words_; }
    WORD *data() { return words_; }
    std::size_t size() const { return count_; }
    WORD operator[](std::size_t i) const { return words_[i]; }
    void resize(std::size_t n) { count_ = n < kCapacity ? n : kCapacity; }

private:
    alignas(DWORD) WORD words_[kCapacity] = {};
    std::size_t count_ = 0;
};
DialogTemplate SerializeDialogTemplate(const DialogTemplateFields &fields);
