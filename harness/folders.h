// Where the programs and libraries under test lie: beside the running
// program, and the test doubles of TANGLER.DLL below it in doubles\<name>\.
#pragma once

#include <string>

// The running program's folder, with a trailing backslash.
std::wstring ProgramFolder();
// ProgramFolder() + "doubles\<name>\".
std::wstring DoubleFolder(const std::string &name);
