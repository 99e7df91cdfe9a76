// The one call into the checked library that does not trust its calling
// convention.
#pragma once

#include <cstdint>

#include "tangler.h"

using TanglerFunction = decltype(&SCRAMBLE);

// Calls `function(t, sd)` and returns its result. `removed` gets the number
// of argument bytes the function took off the stack: 8 for stdcall, which
// the program uses, 0 for cdecl. The caller's stack is intact either way.
// 64-bit Windows has one calling convention, so there it is always 8.
char *CallCountingArguments(TanglerFunction function, char **t, std::int32_t *sd, unsigned &removed);
