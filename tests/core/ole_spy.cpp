/*
 * Counts OLE string calls into the active spy, then passes them to the system; refused allocations
 * are not counted. The active pointer is set before the table is installed and cleared after its
 * removal, as the wrappers use it unchecked.
 */
#include "ole_spy.h"

OleSpy *OleSpy::active = nullptr;

namespace {

BSTR WINAPI SpyAllocBytes(LPCSTR source, UINT n) {
    if (OleSpy::active->failAllocations) return nullptr;
    ++OleSpy::active->allocations;
    return SysAllocStringByteLen(source, n);
}

BSTR WINAPI SpyAllocChars(const OLECHAR *source, UINT n) {
    if (OleSpy::active->failAllocations) return nullptr;
    ++OleSpy::active->allocations;
    return SysAllocStringLen(source, n);
}

void WINAPI SpyFree(BSTR value) {
    ++OleSpy::active->frees;
    OleSpy::active->freed.insert(value);
    SysFreeString(value);
}

const OleStringAllocator kSpy = {SpyAllocBytes, SpyAllocChars, SpyFree};

}  // namespace

OleSpy::OleSpy() {
    active = this;
    SetOleStringAllocator(&kSpy);
}

OleSpy::~OleSpy() {
    SetOleStringAllocator(nullptr);
    active = nullptr;
}
