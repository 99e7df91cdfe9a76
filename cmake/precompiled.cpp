// Build scaffolding, never linked into anything: the object that carries a
// family's precompiled Windows headers (tangle_headers_pch in the top
// CMakeLists.txt), which the family's targets reuse.
