// A counting stand-in for the OLE string functions, installed for one test:
// it records every allocation and free made through the byte-string code,
// and can be told to fail allocations.
#pragma once

#include <set>

#include "byte_string.h"

struct OleSpy {
    OleSpy();
    ~OleSpy();

    int allocations = 0;
    int frees = 0;
    bool failAllocations = false;
    std::set<BSTR> freed;

    static OleSpy *active;
};
