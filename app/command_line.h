#pragma once

// The command tail: what follows the program name and the blanks after it.
// A program name that starts with a double quote ends at the next double
// quote, or at the end of the line when there is none.
const wchar_t *CommandTail(const wchar_t *commandLine);
