// The object that carries a precompiled header of Windows' and the C++
// library's headers, which the targets compiled with the same flags reuse.
