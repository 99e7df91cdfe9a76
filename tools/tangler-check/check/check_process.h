// The check's process: one check against a freshly loaded library, started
// by the tool with the command line of check_channel.h. Everything under
// check/ runs in this process only, but for the thread book's TLS
// callback, which the loader calls in the tool's process too, where it
// returns at once (channel_writer.cpp).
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
// It reports through the channel it shares with the tool
// (channel_writer.h): first that it has begun, before the library is
// loaded; last, once the library is unloaded again, its verdict. When the library raises an exception
// that nothing handles, the unhandled-exception filter writes the verdict
// instead, a FAIL naming the exception, where it happened and which call
// was running; the process then ends with the exception code. abort()
// (which an uncaught C++ exception ends in) writes its FAIL from the
// SIGABRT handler (crash_report.h). The last verdict counts. Its own
// failure to set up or to report goes into the call watch and the scratch
// file, so that the tool reports it as its own, never as the library's.
#pragma once

#include <windows.h>

#include "check_channel.h"

// The whole life of the check's process, for a valid index; its exit code
// tells the tool nothing (the scratch file and the call watch do).
int CheckProcessMain(const CheckInvocation &invocation);
