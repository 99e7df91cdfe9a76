#include "library.h"

#include <oleauto.h>

#include <cstring>
#include <type_traits>
#include <utility>

#include "call_probe.h"
#include "console.h"
#include "fpu.h"
#include "ole_watch.h"
#include "proc_address.h"
#include "channel_writer.h"

// The tool calls the library through pointers of exactly the type that the
// library's header declares.
static_assert(std::is_same_v<TanglerFunction, decltype(&UNSCRAMBLE)>);

namespace {

// Larger than any text the program or this tool hands over; a prefix above
// it is garbage even where the allocator cannot be watched.
constexpr std::uint32_t kLargestSaneLength = 256u << 20;

// What the caller writes over a text before it frees it.
constexpr unsigned char kFreedByte = 0xDD;

// Whether `length` bytes from `at` lie in committed memory that this
// process may read, by the system's own map of it; nothing is touched.
bool Readable(const char *at, std::uint64_t length) {
    const auto first = reinterpret_cast<std::uintptr_t>(at);
    if (length == 0 || first + length < first) return length == 0;
    for (std::uintptr_t next = first; next - first < length;) {
        MEMORY_BASIC_INFORMATION region;
        if (VirtualQuery(reinterpret_cast<const void *>(next), &region, sizeof region) == 0) return false;
        constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                                    PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
        if (region.State != MEM_COMMIT || (region.Protect & kReadable) == 0 || (region.Protect & PAGE_GUARD) != 0)
            return false;
        next = reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize;
    }
    return true;
}

// The four bytes of a handle's length prefix, which lie before it.
bool PrefixReadable(const char *handle) { return Readable(handle - 4, 4); }

std::uint32_t PrefixOf(const char *handle) {
    std::uint32_t n;
    std::memcpy(&n, handle - sizeof n, sizeof n);
    return n;
}

// How a hang's FAIL line names the call: the function, the text's length
// and the key.
std::string WatchedCall(Which which, const char *text, std::int32_t key, const std::string &label) {
    const std::string given = text == nullptr ? std::string("the null handle (the empty text)")
                              : label.find("-byte text") != std::string::npos
                                  ? label
                                  : Format("a %lu-byte text (%s)", Ul(PrefixOf(text)), label.c_str());
    return Format("%s called with %s and key %ld", NameOf(which), given.c_str(), static_cast<long>(key));
}

// What one call left, read right after it returned.
struct Returned {
    ProbedCall probed;
    bool badFree = false;        // the OLE allocator's spy kept a free of the library's from the heap
    std::uint16_t leftWord = 0;  // the x87 control word as the library left it
};

// The call itself, bounded as a stretch of its own (`watched` names it):
// the control word set as asked just before it, the library called through
// the probe, and the program's own mode put back right after it, as the
// program does after every call into the library.
Returned CallAsTheProgram(TanglerFunction function, char **t, std::int32_t *sd, std::uint16_t controlWord,
                          const std::string &watched) {
    Returned returned;
    EnterStretch(Stretch::kCall, watched);
    SetFpuControlWord(controlWord);
    const unsigned long badFreesBefore = OleBadFrees();
    returned.probed = CallProbed(function, t, sd);
    LeaveStretch();
    returned.badFree = OleBadFrees() != badFreesBefore;
    returned.leftWord = GetFpuControlWord();
    RestoreFpuMode();
    return returned;
}

// The FAIL's text for a call that left `changed` registers as it should
// not have.
std::string ChangedRegistersText(Which which, const std::vector<ChangedRegister> &changed, const std::string &what) {
    std::vector<std::string> changes;
    for (const ChangedRegister &change : changed)
        changes.push_back(Format("%s (%s became %s)", change.name, change.before.c_str(), change.after.c_str()));
    return Format(
        "%s changed %s, which the calling convention says a function leaves as it found %s (%s): the program "
        "keeps values of its own there across the call, and would crash or go wrong right after it",
        NameOf(which), Listed(changes).c_str(), changed.size() == 1 ? "it" : "them", what.c_str());
}

}  // namespace

std::uint64_t CommittedPrivateBytes() {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    std::uint64_t committed = 0;
    const auto end = reinterpret_cast<std::uintptr_t>(system.lpMaximumApplicationAddress);
    for (std::uintptr_t next = reinterpret_cast<std::uintptr_t>(system.lpMinimumApplicationAddress); next < end;) {
        MEMORY_BASIC_INFORMATION region;
        if (VirtualQuery(reinterpret_cast<const void *>(next), &region, sizeof region) == 0) break;
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) committed += region.RegionSize;
        const auto after = reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize;
        if (after <= next) break;
        next = after;
    }
    return committed;
}

DWORD LoadTangler(const std::wstring &path, Library &library) {
    library.path = path;
    library.committedBeforeLoad = CommittedPrivateBytes();
    // The altered search path lets the DLL's own dependencies be found
    // beside it, as they would be beside the program.
    EnterStretch(Stretch::kLoad, "LoadLibrary");
    library.module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    const DWORD error = GetLastError();
    LeaveStretch();
    if (library.module == nullptr) return error;
    NoteLibrary(library.module);
    library.scramble = ProcAddress<decltype(SCRAMBLE)>(library.module, "SCRAMBLE");
    library.unscramble = ProcAddress<decltype(UNSCRAMBLE)>(library.module, "UNSCRAMBLE");
    return 0;
}

void UnloadTangler(Library &library) {
    if (library.module == nullptr) return;
    SetActivity("unloading the library");
    EnterStretch(Stretch::kUnload, "FreeLibrary");
    FreeLibrary(library.module);
    LeaveStretch();
    library.module = nullptr;
    library.scramble = library.unscramble = nullptr;
}

Input NullText() { return {Input::kNull, {}, "the null handle (the empty text)"}; }
Input ZeroLengthText() { return {Input::kZeroLength, {}, "a zero-length allocation (the empty text)"}; }
Input BytesText(std::string bytes, std::string label) { return {Input::kBytes, std::move(bytes), std::move(label)}; }

const char *NameOf(Which which) { return which == Which::kScramble ? "SCRAMBLE" : "UNSCRAMBLE"; }

Caller::~Caller() {
    while (!owned_.empty()) Release(const_cast<char *>(*owned_.begin()));
}

char *Caller::Make(const Input &input) {
    if (input.kind == Input::kNull) return nullptr;
    // As the program allocates: a null source and the byte count, then the
    // bytes copied in; OLE writes the count and the terminator.
    const auto n = static_cast<UINT>(input.bytes.size());
    char *handle = reinterpret_cast<char *>(SysAllocStringByteLen(nullptr, n));
    if (handle == nullptr) return nullptr;
    if (n != 0) std::memcpy(handle, input.bytes.data(), n);
    owned_.insert(handle);
    return handle;
}

bool Caller::Read(const char *handle, std::string &bytes, std::string &why) {
    bytes.clear();
    if (handle == nullptr) return true;
    // Nothing is read that the allocator does not vouch for: a static or
    // malloc'ed buffer may say any length before it.
    const OleBlock block = LookupOleString(handle);
    if (OleWatchWorks() && !block.live) {
        why =
            "it is not a live OLE string allocation, so the program could neither trust its length prefix nor "
            "free it";
        return false;
    }
    if (!block.live && !PrefixReadable(handle)) {
        why = "the four bytes of its length prefix cannot be read";
        return false;
    }
    const std::uint32_t n = PrefixOf(handle);
    if (block.live && std::uint64_t{n} + 1 > block.capacity) {
        why = Format("its length prefix says %lu bytes, but its allocation holds only %lu bytes after the handle",
                     Ul(n), Ul(block.capacity));
        return false;
    }
    if (!block.live && (n > kLargestSaneLength || !Readable(handle, std::uint64_t{n} + 1))) {
        why = Format("its length prefix says %lu bytes, more than the memory after it that can be read", Ul(n));
        return false;
    }
    bytes.assign(handle, n);
    return true;
}

void Caller::Release(char *handle) {
    if (handle == nullptr) return;
    const bool ours = owned_.erase(handle) != 0;
    // Only what the allocator knows is given back to it; when it cannot be
    // watched, only what the caller made itself.
    if (OleWatchWorks() ? LookupOleString(handle).live : ours) SysFreeString(reinterpret_cast<BSTR>(handle));
}

char *Caller::Call(Which which, char *text, std::int32_t &key, const std::string &textLabel,
                   std::uint16_t controlWord) {
    ++calls;
    const std::string what =
        Format("%s called with %s and key %ld", NameOf(which), textLabel.c_str(), static_cast<long>(key));
    const TanglerFunction function = which == Which::kScramble ? library_.scramble : library_.unscramble;
    // The program's variable behind t, in which the library may leave
    // another handle.
    char *variable = text;
    const char *const before = text;
    const std::int32_t keyBefore = key;

    SetActivity("in " + what);
    const Returned returned =
        CallAsTheProgram(function, &variable, &key, controlWord, WatchedCall(which, text, key, textLabel));
    char *const result = returned.probed.result;
    // Worded for the first call only: NoteRegisterFault keeps no other.
    if (!returned.probed.changed.empty() && RegisterFault().empty())
        NoteRegisterFault(ChangedRegistersText(which, returned.probed.changed, what));
    if (returned.badFree)
        NoteFault(Fault::kBadFree,
                  Format("%s freed an OLE string that was freed already, or one that the OLE allocator never gave "
                         "out (%s): a double free, which damages the heap (the allocator's hooks kept it from doing "
                         "so here)",
                         NameOf(which), what.c_str()));
    NoteConventions(which, controlWord, returned.leftWord, returned.probed.removedBytes, keyBefore, key);

    SetActivity("looking at what " + what + " returned");
    CheckResult(which, before, result, variable, what);
    CheckLeft(which, before, variable, what);
    FreeLeftInT(which, before, variable, result, what);
    if (result != nullptr) owned_.insert(result);
    SetActivity("between calls");
    return result;
}

void Caller::NoteConventions(Which which, std::uint16_t controlWord, std::uint16_t leftWord, unsigned removedBytes,
                             std::int32_t keyBefore, std::int32_t keyAfter) {
    if (!SameControlWord(leftWord, controlWord) && controlWordChange.empty())
        controlWordChange = Format("%s leaves the x87 control word at 0x%04X after a call at 0x%04X", NameOf(which),
                                   leftWord, controlWord);
    if (removedBytes != 8 && conventionProblem.empty())
        conventionProblem =
            Format("%s removed %u bytes of arguments from the stack instead of 8", NameOf(which), removedBytes);
    if (keyAfter != keyBefore && keyRewrite.empty())
        keyRewrite = Format("%s rewrites the key (%ld became %ld)", NameOf(which), static_cast<long>(keyBefore),
                            static_cast<long>(keyAfter));
}

void Caller::FreeLeftInT(Which which, const char *before, char *left, const char *result, const std::string &what) {
    const bool leftIsOurs = owned_.count(left) != 0 && left != before;
    owned_.erase(before);
    if (left == nullptr || left == result || leftIsOurs ||
        !(OleWatchWorks() ? LookupOleString(left).live : left == before))
        return;
    // Overwritten first, so that a library that still reads the text after
    // returning (which the program does not allow) gives itself away
    // instead of reading what the heap happens to keep.
    const OleBlock block = LookupOleString(left);
    std::uint64_t n = PrefixOf(left);
    if (block.live && n + 1 > block.capacity) n = block.capacity > 0 ? block.capacity - 1 : 0;
    // Only a block known to be live: one the library has freed may be given
    // back to the system already.
    if (block.live) std::memset(left, kFreedByte, static_cast<std::size_t>(n));
    // Where the allocator cannot be looked up, the spy still sees this free
    // as the second one when the library freed the text already.
    const unsigned long badFreesBefore = OleBadFrees();
    SysFreeString(reinterpret_cast<BSTR>(left));
    if (OleBadFrees() != badFreesBefore)
        NoteFault(Fault::kLeftNotFreeable,
                  Format("%s freed the text behind t but left its handle there (%s): the program frees that "
                         "handle once more right after the call, a double free (the OLE allocator's hooks saw "
                         "both frees)",
                         NameOf(which), what.c_str()));
}

void Caller::CheckResult(Which which, const char *before, const char *result, const char *left,
                         const std::string &what) {
    if (result == nullptr) return;
    const char *name = NameOf(which);
    if (result == left) {
        NoteFault(Fault::kResultIsLeftInT,
                  Format("%s returned the same handle that it left in t (%s): the program frees what t holds right "
                         "after the call, so the text it keeps is freed memory, and it frees it once more later",
                         name, what.c_str()));
        return;
    }
    // The handle passed in may come back as the result when the library put
    // another handle in t: the caller owned it and keeps owning it.
    if (owned_.count(result) != 0 && result != before) {
        NoteFault(Fault::kResultAlreadyOwned,
                  Format("%s returned a handle that the caller already owns from an earlier call (%s): each "
                         "result must be a new allocation, or the program frees one allocation twice",
                         name, what.c_str()));
        return;
    }
    const OleBlock block = LookupOleString(result);
    if (OleWatchWorks() && !block.live) {
        NoteFault(Fault::kResultNotOle,
                  Format("%s returned a pointer that is not a live OLE string allocation (%s): the program frees "
                         "every result with SysFreeString, so it must come from SysAllocStringByteLen",
                         name, what.c_str()));
        return;
    }
    // Where the allocator cannot be watched, only what can be proven
    // readable is read.
    if (!block.live && !PrefixReadable(result)) {
        NoteFault(Fault::kLengthTooLong, Format("the length prefix of the result of %s (%s) cannot be read: the "
                                                "result is no OLE string",
                                                name, what.c_str()));
        return;
    }
    const std::uint32_t n = PrefixOf(result);
    if ((block.live && std::uint64_t{n} + 1 > block.capacity) ||
        (!block.live && (n > kLargestSaneLength || !Readable(result, std::uint64_t{n} + 1)))) {
        NoteFault(Fault::kLengthTooLong,
                  block.live
                      ? Format("the result of %s (%s) says %lu bytes in its length prefix, but its allocation "
                               "holds only %lu bytes after the handle: the prefix must be the text's byte "
                               "count, with room for the zero byte after it",
                               name, what.c_str(), Ul(n), Ul(block.capacity))
                      : Format("the result of %s (%s) says %lu bytes in its length prefix", name, what.c_str(), Ul(n)));
        return;
    }
    if (result[n] != '\0')
        NoteFault(Fault::kNoTerminator,
                  Format("the result of %s (%s) has no zero byte after its %lu counted bytes: either the length "
                         "prefix is wrong or the library wrote past the text",
                         name, what.c_str(), Ul(n)));
}

void Caller::CheckLeft(Which which, const char *before, const char *left, const std::string &what) {
    const char *name = NameOf(which);
    if (left == before) {
        if (before != nullptr && OleWatchWorks() && !LookupOleString(before).live)
            NoteFault(Fault::kLeftNotFreeable,
                      Format("%s freed the text behind t but left its handle there (%s): the program frees that "
                             "handle once more right after the call, a double free",
                             name, what.c_str()));
        return;
    }
    if (left == nullptr) return;
    if (owned_.count(left) != 0) {
        NoteFault(Fault::kLeftNotFreeable,
                  Format("after %s, t holds a handle that the caller still uses elsewhere (%s): the program frees "
                         "what t holds right after the call",
                         name, what.c_str()));
    } else if (OleWatchWorks() && !LookupOleString(left).live) {
        NoteFault(Fault::kLeftNotFreeable,
                  Format("after %s, t holds a pointer that is not a live OLE string allocation (%s): the program "
                         "frees what t holds with SysFreeString right after the call",
                         name, what.c_str()));
    }
}

void Caller::NoteFault(Fault fault, const std::string &text) {
    if (!HasFault(fault)) faults_.push_back({fault, text});
}

bool Caller::HasFault(Fault fault) const {
    for (const auto &noted : faults_)
        if (noted.fault == fault) return true;
    return false;
}

std::string Caller::FaultText(Fault fault) const {
    for (const auto &noted : faults_)
        if (noted.fault == fault) return noted.text;
    return {};
}

Caller::RoundTrip Caller::Run(const Input &input, std::int32_t key, std::uint16_t scrambleWord,
                              std::uint16_t unscrambleWord) {
    RoundTrip trip;
    const std::int32_t firstKey = key;
    char *plain = Make(input);
    char *scrambled = Call(Which::kScramble, plain, key, input.label, scrambleWord);

    std::string bytes, why;
    if (!Read(scrambled, bytes, why)) {
        trip.problem = Format("the result of SCRAMBLE for %s with key %ld cannot be read back: %s", input.label.c_str(),
                              static_cast<long>(firstKey), why.c_str());
        Release(scrambled);
        return trip;
    }
    const bool scrambledNull = scrambled == nullptr;
    const std::int32_t secondKey = key;
    char *restored =
        Call(Which::kUnscramble, scrambled, key, "what SCRAMBLE returned for " + input.label, unscrambleWord);
    const bool readable = Read(restored, bytes, why);
    if (!keepResults) Release(restored);

    std::string withKey = Format("with key %ld", static_cast<long>(firstKey));
    if (secondKey != firstKey) withKey += Format(" (rewritten by SCRAMBLE to %ld)", static_cast<long>(secondKey));
    const std::string &want = input.bytes;
    if (!readable) {
        trip.problem = Format("%s, the result of UNSCRAMBLE for %s cannot be read: %s", withKey.c_str(),
                              input.label.c_str(), why.c_str());
    } else if (bytes == want) {
        trip.restored = true;
    } else if (bytes.empty()) {
        trip.problem = Format("%s, UNSCRAMBLE gave back an empty text for %s%s", withKey.c_str(), input.label.c_str(),
                              scrambledNull ? " (SCRAMBLE had returned null)" : "");
    } else if (bytes.size() != want.size()) {
        trip.problem = Format("%s, UNSCRAMBLE gave back %lu bytes instead of %lu for %s", withKey.c_str(),
                              Ul(bytes.size()), Ul(want.size()), input.label.c_str());
    } else {
        std::size_t at = 0;
        while (bytes[at] == want[at]) ++at;
        trip.problem = Format("%s, UNSCRAMBLE gave back other bytes for %s: at offset %lu, 0x%02X instead of 0x%02X",
                              withKey.c_str(), input.label.c_str(), Ul(at), static_cast<unsigned char>(bytes[at]),
                              static_cast<unsigned char>(want[at]));
    }
    return trip;
}
