// The check's process: one check against a freshly loaded library, started
// by the tool as
//   tangler-check --run-check <index> <verdict handle> <watch handle> <dll>
// Everything under check/ runs in this process, and only here.
//
// Why a process and not an in-process handler: g++ has no __try, and the
// alternatives inside one process (a vectored handler that longjmps out, or
// a thread per call that an unhandled-exception filter ends) leave whatever
// the library was doing half done in the tool's own address space: a crash
// inside the heap leaves its lock held, a wild write leaves its data
// damaged, a stack overflow or a hang leaves nothing to jump back to. A
// process of its own takes all of that with it, and it behaves the same on
// Windows and under Wine, 32-bit and 64-bit.
//
// It reports in its scratch file, an inherited file handle, in lines that
// start with a marker (check_channel.h): first that it has begun, before
// the library is loaded; last, once the library is unloaded again, its
// verdict. When the library raises an exception that nothing handles, the
// unhandled-exception filter writes the verdict instead, a FAIL naming the
// exception, where it happened and which call was running; the process then
// ends with the exception code. abort() (which an uncaught C++ exception
// ends in) writes its FAIL from the SIGABRT handler. The last verdict
// counts.
//
// Around every stretch of the library's own code (its load, each call, its
// unload) and around its own end, it moves the call watch, the record it
// shares with the tool, so that the tool can bound each stretch; between
// them it notes what it is doing, where the library lies, and the threads
// that run, for the tool to read once the process has ended. Its own
// failure to set up or to report goes into the record and the scratch
// file, so that the tool reports it as its own, never as the library's.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

#include "check_channel.h"

// The whole life of the check's process; its exit code tells the tool
// nothing (the scratch file and the record do).
int CheckProcessMain(std::size_t index, HANDLE verdictFile, HANDLE watchSection, const std::wstring &dll);

// Where the loaded library lies, and what the check is doing, for the tool
// to read once the process has ended.
void NoteLibrary(HMODULE module);
void NoteActivity(const std::string &text);

// Around each stretch that the tool bounds.
void EnterStretch(Stretch stretch, const std::string &what);
void LeaveStretch();
// Whether the library's load is running (its exceptions are noted).
bool LibraryLoading();

// Raw text into the scratch file, from the crash handlers too: allocates
// nothing.
bool WriteToScratch(const char *text, std::size_t length);
