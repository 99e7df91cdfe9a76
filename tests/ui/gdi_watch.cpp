#include "gdi_watch.h"

#include <cstring>

namespace {

std::vector<HGDIOBJ> g_made;

// The slot through which this program calls `function` of `dll`, or null.
void **ImportSlot(const char *dll, const char *function) {
    auto *base = reinterpret_cast<BYTE *>(GetModuleHandleW(nullptr));
    auto *nt = reinterpret_cast<IMAGE_NT_HEADERS *>(base + reinterpret_cast<IMAGE_DOS_HEADER *>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY &imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    auto *d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + imports.VirtualAddress);
    for (; imports.VirtualAddress != 0 && d->Name != 0; ++d) {
        // Without the name table (OriginalFirstThunk) the slots cannot be
        // told apart; the watch then reports that it is not watching.
        if (d->OriginalFirstThunk == 0) continue;
        if (lstrcmpiA(reinterpret_cast<char *>(base + d->Name), dll) != 0) continue;
        auto *names = reinterpret_cast<IMAGE_THUNK_DATA *>(base + d->OriginalFirstThunk);
        auto *slots = reinterpret_cast<IMAGE_THUNK_DATA *>(base + d->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto *byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<char *>(byName->Name), function) == 0) {
                return reinterpret_cast<void **>(&slots->u1.Function);
            }
        }
    }
    return nullptr;
}

void *Swap(void **slot, void *value) {
    if (slot == nullptr) return nullptr;
    DWORD was = 0;
    VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &was);
    void *previous = *slot;
    *slot = value;
    VirtualProtect(slot, sizeof *slot, was, &was);
    return previous;
}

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

void **FontSlot() { return ImportSlot("gdi32.dll", "CreateFontIndirectW"); }
void **BrushSlot() { return ImportSlot("gdi32.dll", "CreateSolidBrush"); }

}  // namespace

GdiWatch::GdiWatch() {
    g_made.clear();
    g_font = Swap(FontSlot(), reinterpret_cast<void *>(&NotedFont));
    g_brush = Swap(BrushSlot(), reinterpret_cast<void *>(&NotedBrush));
}

GdiWatch::~GdiWatch() {
    Swap(FontSlot(), g_font);
    Swap(BrushSlot(), g_brush);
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
