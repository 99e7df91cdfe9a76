// The tool's own process: what an author runs. It reads the DLL's file,
// runs each check in a process of its own (check/check_process.h), judges
// what each came to, prints a line per check and writes the report.
#pragma once

// The whole run for the command line `argv`; the exit code (0 every check
// passed, 1 one failed, 2 the DLL cannot be loaded, 3 nothing is known).
int ToolMain(int argc, wchar_t **argv);
