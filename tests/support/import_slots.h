// The slots of a module's import address table: the addresses through which
// the module calls the functions it imports. A test points a slot at a
// function of its own to watch the module's calls (the GDI watch, the
// allocation ledger of the test doubles). Header-only, for test programs
// and test doubles alike.
#pragma once

#include <windows.h>

#include <cstring>

// Calls `visit(name, slot)` for every function that `module` imports by
// name from `dll` (compared without case). An import descriptor without its
// name table (OriginalFirstThunk) is passed over: once the loader has bound
// the slots, nothing else tells them apart.
template <typename Visit>
void ForEachImportSlot(HMODULE module, const char *dll, Visit visit) {
    auto *base = reinterpret_cast<BYTE *>(module);
    auto *nt = reinterpret_cast<IMAGE_NT_HEADERS *>(base + reinterpret_cast<IMAGE_DOS_HEADER *>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY &imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return;
    for (auto *d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + imports.VirtualAddress); d->Name != 0; ++d) {
        if (d->OriginalFirstThunk == 0) continue;
        if (lstrcmpiA(reinterpret_cast<char *>(base + d->Name), dll) != 0) continue;
        auto *names = reinterpret_cast<IMAGE_THUNK_DATA *>(base + d->OriginalFirstThunk);
        auto *slots = reinterpret_cast<IMAGE_THUNK_DATA *>(base + d->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const char *name = reinterpret_cast<IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData)->Name;
            visit(name, reinterpret_cast<void **>(&slots->u1.Function));
        }
    }
}

// The slot through which `module` calls `function` of `dll`, or null.
inline void **ImportSlot(HMODULE module, const char *dll, const char *function) {
    void **found = nullptr;
    ForEachImportSlot(module, dll, [&](const char *name, void **slot) {
        if (found == nullptr && std::strcmp(name, function) == 0) found = slot;
    });
    return found;
}

// Points the slot at `value` (the table is read-only once bound) and
// returns what it held; null for a null slot.
inline void *ReplaceImportSlot(void **slot, void *value) {
    if (slot == nullptr) return nullptr;
    DWORD was = 0;
    VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &was);
    void *previous = *slot;
    *slot = value;
    VirtualProtect(slot, sizeof *slot, was, &was);
    return previous;
}
