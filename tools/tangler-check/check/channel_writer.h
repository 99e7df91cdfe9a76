// The check's end of the channel that its process shares with the tool
// (check_channel.h): the lines of the scratch file and the call watch, and
// the state that the whole process keeps for them (what the check is
// doing, the first register fault, the threads that run). Whatever else in
// check/ tells the tool something tells it through here, and this file
// calls no other file of check/.
//
// Around every stretch of the library's own code
// (its load, each call, its unload) and around the process's own end, the
// watch is moved, so that the tool can bound each stretch; between them it
// notes what the check is doing, where the library lies, and the threads
// that run, for the tool to read once the process has ended.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

#include "check_channel.h"

// Where the lines go: the scratch file that the tool handed down.
void UseScratchFile(HANDLE scratchFile);
// Maps the call watch that the tool handed down; false, with the system's
// error in GetLastError, when it cannot be seen.
bool UseCallWatch(HANDLE callWatch);

// One line into the scratch file.
bool WriteLine(const ChannelLine &line);
// A line made with FormatFailLine, from the crash handlers: allocates
// nothing.
bool WriteToScratch(const char *text, std::size_t length);

// Why the check's process itself cannot go on, into the watch for the tool
// to report as its own failure.
void NoteToolFailure(const std::string &why);
// Where the loaded library lies, for the tool to tell its threads apart.
void NoteLibrary(HMODULE module);

// What the check is doing, e.g. "between calls": the crash handler tells
// it, and the tool reads it from the watch once the process has ended.
const char *CurrentActivity();
void SetActivity(const std::string &text);

// The first call of the process that left a register changed that the
// calling convention preserves, as a FAIL's text; empty when none did.
// Every check whose calls did so fails with it: the program would have
// gone on with a register of its own changed.
const std::string &RegisterFault();
// Kept only when none is kept yet.
void NoteRegisterFault(const std::string &text);

// Around each stretch that the tool bounds.
void EnterStretch(Stretch stretch, const std::string &what);
void LeaveStretch();
// Whether the library's load is running (its exceptions are noted).
bool LibraryLoading();
