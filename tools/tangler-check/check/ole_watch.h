// Watches the OLE task allocator, which also serves every OLE string
// (SysAllocStringByteLen and friends), so that a handle can be told to be a
// live OLE string allocation or not.
//
// How: an IMallocSpy registered with CoRegisterMallocSpy sees every
// allocation, reallocation and free of the task allocator, on Windows and
// under Wine alike, and keeps the live blocks with their sizes. OLE's string
// cache is switched off first (SetOaNoCache, and OANOCACHE for the process),
// so a freed string really goes back to the allocator instead of waiting in
// a cache where it would still look live. The distance from a block's start
// to a string's handle differs between platforms and word sizes (the count
// sits right before the handle; on 64-bit there is padding before it), so it
// is measured once on a string of our own.
//
// This is preferred to HeapValidate/HeapSize on handle - 4: those assume
// which heap OLE uses and where the block starts, and on Windows they may
// report a foreign pointer noisily; the spy answers from the allocator's own
// bookkeeping and never touches the memory it is asked about.
#pragma once

#include <cstddef>
#include <cstdint>

struct OleBlock {
    bool live = false;         // a live allocation of the OLE allocator
    std::size_t capacity = 0;  // bytes that belong to it from the handle on
};

// Registers the spy and measures the handle's offset; false when the spy
// does not see OLE strings here, in which case Lookup knows nothing.
bool StartOleWatch();
bool OleWatchWorks();

// Frees of the task allocator that the spy kept from it, since it started:
// of a block already freed (a double free) or of one it never gave out.
// Counted even where Lookup knows nothing.
unsigned long OleBadFrees();

// What the allocator knows about the string whose handle is `handle`.
OleBlock LookupOleString(const char *handle);
