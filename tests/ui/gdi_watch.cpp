/*
 * The constructor swaps the two import slots for NotedFont and NotedBrush, which forward to the
 * saved pointers and append each non-null result to g_made; the destructor writes the saved
 * pointers back. This state is shared by the whole file, so watches must not overlap: a second one
 * would save the noting functions themselves as the ones to forward to, and they would call
 * themselves without end.
 */
#include "gdi_watch.h"

#include <cstring>

#include "import_slots.h"

namespace {

std::vector<HGDIOBJ> g_made;

// What the slots held before the watch began; the calls below go through
// them, since this file's own calls would come back here.
void *g_font;
void *g_brush;

HFONT WINAPI NotedFont(const LOGFONTW *lf) {
    HFONT font = reinterpret_cast<decltype(&CreateFontIndirectW)>(g_font)(lf);
    if (font != nullptr) g_made.push_back(font);
    return font;
}

HBRUSH WINAPI NotedBrush(COLORREF color) {
    HBRUSH brush = reinterpret_cast<decltype(&CreateSolidBrush)>(g_brush)(color);
    if (brush != nullptr) g_made.push_back(brush);
    return brush;
}

void **FontSlot() { return ImportSlot(GetModuleHandleW(nullptr), "gdi32.dll", "CreateFontIndirectW"); }
void **BrushSlot() { return ImportSlot(GetModuleHandleW(nullptr), "gdi32.dll", "CreateSolidBrush"); }

}  // namespace

GdiWatch::GdiWatch() {
    // The list outlives the watch that filled it, so each new watch starts from an empty one.
    g_made.clear();
    g_font = ReplaceImportSlot(FontSlot(), reinterpret_cast<void *>(&NotedFont));
    g_brush = ReplaceImportSlot(BrushSlot(), reinterpret_cast<void *>(&NotedBrush));
}

GdiWatch::~GdiWatch() {
    ReplaceImportSlot(FontSlot(), g_font);
    ReplaceImportSlot(BrushSlot(), g_brush);
    g_font = g_brush = nullptr;
}

bool GdiWatch::Watching() const { return g_font != nullptr && g_brush != nullptr; }

std::size_t GdiWatch::Made() const { return g_made.size(); }

std::vector<HGDIOBJ> GdiWatch::StillAlive() const {
    std::vector<HGDIOBJ> alive;
    for (HGDIOBJ object : g_made) {
        if (GetObjectType(object) != 0) alive.push_back(object);
    }
    return alive;
}
