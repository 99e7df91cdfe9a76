// Loading a TANGLER.DLL and calling it exactly the way the program does:
// stdcall, the address of a byte-string handle variable as t, the address
// of a signed 32-bit key as sd, the x87 control word set to the program's
// before each call and put back after it, the result adopted and the
// variable behind t cleared right after the call.
//
// Unlike the program, the caller here survives a function of the wrong
// calling convention, looks at every handle before it
// frees it, and notes each way in which the library breaks the contract
// instead of freeing something it must not.
#pragma once

#include <windows.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "call_probe.h"
#include "fpu.h"

inline bool SameControlWord(std::uint16_t a, std::uint16_t b) { return ((a ^ b) & kFpuControlBits) == 0; }

struct Library {
    std::wstring path;  // as it was loaded from
    HMODULE module = nullptr;
    TanglerFunction scramble = nullptr;
    TanglerFunction unscramble = nullptr;
    // The process's committed private memory just before the load
    // (CommittedPrivateBytes).
    std::uint64_t committedBeforeLoad = 0;
};

// LoadLibraryExW by full path (never a search that could find another
// TANGLER.DLL first); 0 or the Windows error. The exports may be missing.
DWORD LoadTangler(const std::wstring &path, Library &library);
// FreeLibrary: the library's own clean-up runs, with the crash handler told.
void UnloadTangler(Library &library);

// A text handed to the library, and how messages name it.
struct Input {
    enum Kind { kNull, kZeroLength, kBytes } kind = kBytes;
    std::string bytes;
    std::string label;
};
Input NullText();
Input ZeroLengthText();
Input BytesText(std::string bytes, std::string label);

// The ways a call can break the contract, each kept with its first message.
enum class Fault {
    kResultIsLeftInT,     // the result is the handle left behind t
    kResultAlreadyOwned,  // the result is a handle the caller holds already
    kResultNotOle,        // the result is no live OLE string allocation
    kLeftNotFreeable,     // what t holds after the call cannot be freed
    kLengthTooLong,       // a length prefix reaches past its allocation
    kNoTerminator,        // no zero byte after the counted bytes
    kBadFree,             // the library freed a string twice, or one the allocator never gave out
};

enum class Which { kScramble, kUnscramble };
const char *NameOf(Which which);

// The private memory committed in this process, in bytes, by the system's
// own map of the address space: heaps, stacks, and whatever the library
// allocated, touched or not; images and mapped files are not counted.
std::uint64_t CommittedPrivateBytes();

class Caller {
public:
    explicit Caller(const Library &library) : library_(library) {}
    ~Caller();
    Caller(const Caller &) = delete;
    Caller &operator=(const Caller &) = delete;

    // One call as the program makes it. `text` is the handle in the
    // program's variable; the variable is cleared after the call. Returns
    // the result, which the caller now owns.
    char *Call(Which which, char *text, std::int32_t &key, const std::string &textLabel,
               std::uint16_t controlWord = kProgramFpuControlWord);

    // A new handle holding `input`, owned by the caller.
    char *Make(const Input &input);
    // Reads an owned result; false, with the reason, when it cannot be
    // read safely.
    bool Read(const char *handle, std::string &bytes, std::string &why);
    // Frees an owned handle (unless it is unsafe to free).
    void Release(char *handle);

    struct RoundTrip {
        bool restored = false;
        std::string problem;  // what went wrong, when not restored
    };
    // SCRAMBLE then UNSCRAMBLE with the same key variable, as the program
    // does; the results are released unless `keepResults`.
    RoundTrip Run(const Input &input, std::int32_t key, std::uint16_t scrambleWord = kProgramFpuControlWord,
                  std::uint16_t unscrambleWord = kProgramFpuControlWord);

    bool keepResults = false;
    int calls = 0;

    bool HasFault(Fault fault) const;
    std::string FaultText(Fault fault) const;
    // Notes worth knowing that are within the contract.
    std::string keyRewrite;         // how the key variable was rewritten
    std::string controlWordChange;  // how the control word was left
    std::string conventionProblem;  // set when a call was not stdcall

private:
    void NoteFault(Fault fault, const std::string &text);
    // The first of each kind of note that a call's conventions give: the
    // control word it left, the argument bytes it removed, the key it
    // rewrote.
    void NoteConventions(Which which, std::uint16_t controlWord, std::uint16_t leftWord, unsigned removedBytes,
                         std::int32_t keyBefore, std::int32_t keyAfter);
    void CheckResult(Which which, const char *before, const char *result, const char *left, const std::string &what);
    void CheckLeft(Which which, const char *before, const char *left, const std::string &what);
    // As the program clears the variable behind t right after the call: it
    // frees whatever t holds now, `left`. The handle it passed in, `before`,
    // is no longer its own either way.
    void FreeLeftInT(Which which, const char *before, char *left, const char *result, const std::string &what);

    const Library &library_;
    std::set<const char *> owned_;  // handles the caller owns, results included
    struct Noted {
        Fault fault;
        std::string text;
    };
    std::vector<Noted> faults_;
};
