// Words for exception codes: the check's process names the exception that
// ended a call, and the tool an exit code that is one.
#pragma once

#include <windows.h>

#include <string>

// "an access violation", "a stack overflow", ...; null for a code without
// a name of its own.
const char *KnownExceptionName(DWORD code);

// The name, or "exception 0x...".
std::string ExceptionName(DWORD code);
