// Text out of tangler-check, from either of its processes: UTF-8 inside,
// written as UTF-16 to a console and as UTF-8 to a file or pipe.
#pragma once

#include <windows.h>

#include <string>

#include "text_format.h"
#include "utf8.h"

// Writes `text` followed by a line break to standard output or error.
void PrintLine(const std::string &text);
void PrintError(const std::string &text);

// The system's text for a Windows error code, on one line.
std::string WindowsErrorText(DWORD error);
