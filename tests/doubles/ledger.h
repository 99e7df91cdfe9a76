// The books that a ledgered test double of TANGLER.DLL keeps on every OLE
// string of the process that loads it (ledger.cpp), in a named shared
// section that the test creates and reads after the program has ended.
#pragma once

#include <windows.h>

// The environment variable through which the test hands the section's name
// to the program (and so to the library inside it).
#define TANGLE_LEDGER_VARIABLE L"TANGLE_ALLOC_LEDGER"

struct AllocationLedger {
    LONG ProgramHooks;        // the program's oleaut32 imports redirected (3: both allocators and the free)
    LONG LibraryHooks;        // the library's own, as many as it imports
    LONG ProgramAllocations;  // non-null strings from the program's SysAllocStringByteLen / SysAllocStringLen
    LONG LibraryAllocations;  // non-null strings the library made: its results, and what it put into *t
    LONG ProgramFrees;        // the program's SysFreeString calls on a live string
    LONG LibraryFrees;        // the library's, on a live string (the caller's text, before replacing *t)
    LONG UnknownFrees;        // SysFreeString on a string that is not live: freed twice, or never allocated
    LONG Live;                // allocated and not freed yet
    LONG Overflow;            // more live strings at once than the books have room for
};
