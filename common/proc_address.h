// A function looked up by name in a loaded module, as a pointer of exactly
// the type that its declaration gives: ProcAddress<decltype(SCRAMBLE)>.
// GetProcAddress answers with FARPROC, a pointer to a function of no
// particular type; the one cast from it goes through void (*)(), the
// generic function pointer type that -Wcast-function-type lets any
// function pointer pass through. Null when the module or the name is not
// there.
#pragma once

#include <windows.h>

#include <type_traits>

template <class Function>
Function *ProcAddress(HMODULE module, const char *name) {
    static_assert(std::is_function_v<Function>, "ProcAddress takes a function's type, e.g. decltype(SCRAMBLE)");
    if (module == nullptr) return nullptr;
    return reinterpret_cast<Function *>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}
