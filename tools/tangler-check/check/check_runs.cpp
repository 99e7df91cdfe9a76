#include "check_runs.h"

#include <windows.h>
#include <psapi.h>

#include <cctype>
#include <climits>
#include <utility>

#include "clean_windows.h"
#include "console.h"
#include "library.h"
#include "ole_watch.h"
#include "pe_image.h"
#include "sample_text.h"

namespace {

// The program's keys are the seconds of the day, 0 to 86400.
constexpr std::int32_t kLastProgramKey = 86400;

Input Sample() { return BytesText(SampleText.Bytes, "the sample text"); }

std::string Noise(std::size_t length, std::uint32_t seed) {
    std::string bytes(length, '\0');
    for (auto &b : bytes) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        b = static_cast<char>(seed >> 24);
    }
    return bytes;
}

CheckOutcome Pass(std::string text) { return {true, std::move(text)}; }
CheckOutcome Fail(std::string text) { return {false, std::move(text)}; }

std::string WithKeyNote(std::string text, const Caller &caller) {
    if (!caller.keyRewrite.empty())
        text += "; note: " + caller.keyRewrite +
                ", and the round trip holds with the rewritten key, as the program "
                "passes the same key variable to UNSCRAMBLE";
    return text;
}

// ---- loading ---------------------------------------------------------

std::string Undecorated(std::string name) {
    // ?NAME@@... (C++), _NAME@8 (stdcall, Visual C++), NAME@8 (MinGW).
    if (!name.empty() && name[0] == '?') name = name.substr(1, name.find("@@") - 1);
    name.erase(0, name.find_first_not_of('_'));
    name = name.substr(0, name.find('@'));
    for (auto &c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

CheckOutcome Exports(const Library &library) {
    if (library.scramble != nullptr && library.unscramble != nullptr)
        return Pass(Format("loads as a %s DLL and exports SCRAMBLE and UNSCRAMBLE under their plain names",
                           MachineName(OwnMachine())));

    const std::vector<std::string> all = ExportedNames(library.module);
    std::vector<std::string> missing, lookalikes;
    for (const char *wanted : {"SCRAMBLE", "UNSCRAMBLE"}) {
        if (GetProcAddress(library.module, wanted) != nullptr) continue;
        missing.emplace_back(wanted);
        for (const auto &name : all)
            if (Undecorated(name) == wanted) lookalikes.push_back(name);
    }
    std::string text = Listed(missing) + (missing.size() == 1 ? " is not exported under its plain name"
                                                              : " are not exported under their plain names");
    if (!lookalikes.empty()) {
        const std::string defLine = Undecorated(lookalikes[0]) + "=" + lookalikes[0];
        return Fail(text + "; the DLL exports " + Listed(lookalikes) +
                    " instead, which the program's import by plain name does not find, so Windows would refuse to "
                    "start the program: export the plain names (in a .def file, e.g. " +
                    defLine + ", or by linking with --kill-at); export names are case-sensitive");
    }
    return Fail(text + (all.empty() ? "; the DLL exports nothing" : "; the DLL exports only " + Listed(all)) +
                ", so Windows would refuse to start the program");
}

CheckOutcome CallingConvention(const Library &library) {
    Caller caller(library);
    caller.Run(Sample(), 43200);
    // A register left changed fails this check as every other
    // (RegisterFault), with its own words.
#if defined(__i386__)
    if (!caller.conventionProblem.empty())
        return Fail(caller.conventionProblem +
                    ": it is not a stdcall function, so the program's stack is off after every call; declare both "
                    "functions __stdcall (WINAPI)");
    return Pass(
        std::string("SCRAMBLE and UNSCRAMBLE each removed their two 4-byte arguments from the stack, as stdcall "
                    "functions do, and left ") +
        PreservedRegisterNames() + " as they found them, as the calling convention requires");
#else
    return Pass(std::string("64-bit code has a single calling convention, and SCRAMBLE and UNSCRAMBLE left ") +
                PreservedRegisterNames() + " as they found them, as it requires");
#endif
}

// ---- what comes back -------------------------------------------------

// Calls covering every kind of text, results kept to the end so that a
// result handed out twice shows.
void RunEveryKindOfText(Caller &caller) {
    caller.keepResults = true;
    for (std::int32_t key : {0, 1, 43200, kLastProgramKey, -1, INT32_MIN, INT32_MAX}) caller.Run(Sample(), key);
    std::string all(256, '\0');
    for (int b = 0; b < 256; ++b) all[static_cast<std::size_t>(b)] = static_cast<char>(b);
    caller.Run(BytesText("x", "a 1-byte text"), 43200);
    caller.Run(BytesText(all, "all 256 byte values"), 12345);
    caller.Run(BytesText(Noise(4096, 1), "a 4096-byte text"), 43200);
    caller.Run(BytesText(Noise(1 << 20, 2), "a 1048576-byte text"), 43200);
    caller.Run(ZeroLengthText(), 0);
    caller.Run(NullText(), 0);
}

CheckOutcome FirstFault(const Caller &caller, std::initializer_list<Fault> faults, std::string passText) {
    for (Fault fault : faults)
        if (caller.HasFault(fault)) return Fail(caller.FaultText(fault));
    return Pass(Format("in %d calls, ", caller.calls) + passText);
}

CheckOutcome Results(const Library &library) {
    Caller caller(library);
    RunEveryKindOfText(caller);
    std::string holds = "every result was null or a new OLE string allocation, distinct from the handle left in t";
    if (!OleWatchWorks())
        holds += " (the OLE allocator cannot be watched on this system, so \"allocation\" was not verified)";
    return FirstFault(caller, {Fault::kResultIsLeftInT, Fault::kResultAlreadyOwned, Fault::kResultNotOle}, holds);
}

CheckOutcome HandleLeftInT(const Library &library) {
    Caller caller(library);
    RunEveryKindOfText(caller);
    return FirstFault(caller, {Fault::kLeftNotFreeable, Fault::kBadFree},
                      "what t held after the call was null, the caller's own handle or a live OLE string "
                      "allocation, which the program may free");
}

CheckOutcome LengthPrefix(const Library &library) {
    Caller caller(library);
    RunEveryKindOfText(caller);
    // A result that is no OLE string has no allocation to measure its
    // prefix against: the program would trust whatever it says.
    if (caller.HasFault(Fault::kResultNotOle))
        return Fail(
            "the length prefix of a result that is no OLE string cannot be checked against its allocation, "
            "and the program would trust it: " +
            caller.FaultText(Fault::kResultNotOle));
    return FirstFault(caller, {Fault::kLengthTooLong, Fault::kNoTerminator},
                      "every result's length prefix fitted its allocation, with a zero byte after the text");
}

// ---- round trips -----------------------------------------------------

struct Tally {
    unsigned long runs = 0, failures = 0;
    std::string first;
    void Add(const Caller::RoundTrip &trip) {
        ++runs;
        if (trip.restored) return;
        if (failures++ == 0) first = trip.problem;
    }
    CheckOutcome Outcome(const std::string &passText) const {
        if (failures == 0) return Pass(passText);
        if (runs == 1) return Fail(first);
        return Fail(Format("%s (%lu of %lu round trips fail)", first.c_str(), failures, runs));
    }
};

CheckOutcome SampleRoundTrip(const Library &library) {
    Caller caller(library);
    Tally tally;
    for (std::int32_t key = 0; key <= kLastProgramKey; ++key) tally.Add(caller.Run(Sample(), key));
    const CheckOutcome outcome =
        tally.Outcome(Format("the 52-byte sample text came back exactly with each of the %lu keys from 0 to %ld",
                             tally.runs, static_cast<long>(kLastProgramKey)));
    return outcome.passed ? Pass(WithKeyNote(outcome.text, caller)) : outcome;
}

CheckOutcome EmptyRoundTrip(const Library &library) {
    Caller caller(library);
    Tally tally;
    for (std::int32_t key : {0, 43200, -1}) {
        tally.Add(caller.Run(NullText(), key));
        tally.Add(caller.Run(ZeroLengthText(), key));
    }
    return tally.Outcome("the null handle and a zero-length allocation both came back empty");
}

CheckOutcome AllByteValues(const Library &library) {
    Caller caller(library);
    Tally tally;
    std::string up(256, '\0'), down(256, '\0');
    for (int b = 0; b < 256; ++b) {
        up[static_cast<std::size_t>(b)] = static_cast<char>(b);
        down[static_cast<std::size_t>(255 - b)] = static_cast<char>(b);
    }
    for (std::int32_t key : {0, 1, 43200, kLastProgramKey, -1}) {
        tally.Add(caller.Run(BytesText(up, "all 256 byte values in rising order"), key));
        tally.Add(caller.Run(BytesText(down, "all 256 byte values in falling order"), key));
    }
    return tally.Outcome("all 256 byte values, zero bytes included, came back unchanged");
}

CheckOutcome Lengths(const Library &library) {
    Caller caller(library);
    Tally tally;
    for (std::size_t length : {1u, 52u, 4096u, 1u << 20}) {
        const Input input = BytesText(Noise(length, static_cast<std::uint32_t>(length) * 2654435761u),
                                      Format("a %lu-byte text", Ul(length)));
        for (std::int32_t key : {0, 43200, 86399}) tally.Add(caller.Run(input, key));
    }
    return tally.Outcome("texts of 1, 52, 4096 and 1048576 bytes of every value came back unchanged");
}

CheckOutcome OtherKeys(const Library &library) {
    Caller caller(library);
    Tally tally;
    for (std::int32_t key :
         {-1, -2, -86400, -86401, 86401, 100000, 1 << 24, 0x12345678, 0x55555555,
          static_cast<std::int32_t>(0xAAAAAAAAu), INT32_MAX - 1, INT32_MAX, INT32_MIN + 1, INT32_MIN})
        tally.Add(caller.Run(Sample(), key));
    return tally.Outcome(Format(
        "the sample text came back with %lu keys outside 0 to 86400, from -2147483648 to 2147483647", tally.runs));
}

// ---- floating point --------------------------------------------------

struct ControlWord {
    std::uint16_t word;
    const char *meaning;
};
constexpr ControlWord kProgramWord{kProgramFpuControlWord, "the program's: extended precision, round to nearest"};
constexpr ControlWord kWindowsWord{0x027F, "Windows' default: double precision, round to nearest"};
constexpr ControlWord kTruncatingWord{0x0E7F, "double precision, round toward zero"};

CheckOutcome FloatingPoint(const Library &library) {
    Caller caller(library);
    const std::pair<ControlWord, ControlWord> pairs[] = {
        {kProgramWord, kWindowsWord},
        {kWindowsWord, kProgramWord},
        {kProgramWord, kTruncatingWord},
        {kTruncatingWord, kProgramWord},
    };
    // Only keys whose round trip holds under the program's own control word
    // for both calls tell anything about the control word.
    std::vector<std::int32_t> keys;
    for (std::int32_t key = 0; key <= kLastProgramKey; key += 7)
        if (caller.Run(Sample(), key).restored) keys.push_back(key);
    if (keys.empty())
        return Fail(
            "cannot be judged: the round trip of the sample text fails even with both calls under the "
            "program's control word 0x133F");
    for (const auto &[first, second] : pairs) {
        Tally tally;
        for (std::int32_t key : keys) tally.Add(caller.Run(Sample(), key, first.word, second.word));
        if (tally.failures != 0)
            return Fail(
                Format("%s, with SCRAMBLE called under x87 control word 0x%04X (%s) and UNSCRAMBLE under "
                       "0x%04X (%s), while it holds with both under 0x133F (%lu of %lu round trips fail): "
                       "the library depends on the caller's rounding or precision, and must set what it "
                       "needs itself",
                       tally.first.c_str(), first.word, first.meaning, second.word, second.meaning, tally.failures,
                       tally.runs));
    }
    std::string text =
        "the round trip does not depend on the x87 control word: it holds as well when SCRAMBLE and "
        "UNSCRAMBLE run under different ones (0x133F, 0x027F, 0x0E7F); ";
    if (caller.controlWordChange.empty())
        text += "the library leaves the control word as it found it";
    else
        text += "note: " + caller.controlWordChange +
                " (allowed: the program puts its own control word back after each call)";
    return Pass(text);
}

// ---- what the program shows ------------------------------------------

struct Sighting {
    const char *what;
    const char *effect;
    unsigned long keys = 0;
    long example = 0;
    void Saw(std::int32_t key) {
        if (keys++ == 0) example = key;
    }
};

CheckOutcome Display(const Library &library) {
    Caller caller(library);
    Sighting ampersand{"an \"&\"",
                       "which the label takes as a mnemonic prefix: not shown, the next character "
                       "underlined"};
    Sighting zero{"a zero byte", "where the label's text ends"};
    Sighting control{"a control character", "shown as a box or not at all"};
    Sighting empty{"nothing", "so the right label stays empty"};
    for (std::int32_t key = 0; key <= kLastProgramKey; ++key) {
        std::int32_t k = key;
        char *result = caller.Call(Which::kScramble, caller.Make(Sample()), k, "the sample text");
        std::string bytes, why;
        const bool readable = caller.Read(result, bytes, why);
        caller.Release(result);
        if (!readable) continue;  // the results and length checks report it
        if (bytes.empty()) empty.Saw(key);
        bool hasAmpersand = false, hasZero = false, hasControl = false;
        for (unsigned char b : bytes) {
            hasAmpersand |= b == '&';
            hasZero |= b == 0;
            hasControl |= (b != 0 && b < 0x20) || b == 0x7F;
        }
        if (hasAmpersand) ampersand.Saw(key);
        if (hasZero) zero.Saw(key);
        if (hasControl) control.Saw(key);
    }
    // Nothing to look at: tangler-check does not read a result that is no
    // OLE string.
    if (caller.HasFault(Fault::kResultNotOle))
        return Fail("what the program would show cannot be told, as the scrambled sample is no OLE string: " +
                    caller.FaultText(Fault::kResultNotOle));
    std::string notes;
    for (const Sighting *s : {&ampersand, &zero, &control, &empty}) {
        if (s->keys == 0) continue;
        notes += Format("%swith %lu of %ld keys (e.g. %ld) the scrambled sample holds %s, %s",
                        notes.empty() ? "" : "; ", s->keys, static_cast<long>(kLastProgramKey) + 1, s->example, s->what,
                        s->effect);
    }
    if (notes.empty())
        return Pass(
            "for every key from 0 to 86400 the scrambled sample holds no \"&\", zero byte or control "
            "character, so the right label shows it as it is");
    return Pass("the program shows the scrambled sample, but note: " + notes);
}

// ---- memory --------------------------------------------------------

// The process's private bytes (its commit charge: heaps, stacks, anything
// the library allocates), as GetProcessMemoryInfo has counted them since
// Windows XP; Wine takes them from the kernel's count of the process's
// anonymous memory, the figure the reliability tests read for the program.
// -1 when the memory cannot be read.
double PrivateKiB() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return -1;
    return static_cast<double>(counters.PagefileUsage) / 1024.0;
}

// As the reliability tests run the program: a warm-up for what a library
// keeps for good on its first calls, then thousands of calls over which the
// memory may grow by a one-off allowance (a few heap pages that busy
// moments make), and by a few bytes a call beyond it. The program calls
// the library on every click and runs for hours.
constexpr int kWarmupRoundTrips = 200;
constexpr int kMeasuredRoundTrips = 4000;
constexpr double kOneOffGrowthKiB = 64;
constexpr double kGrowthBytesPerCallBound = 8;

CheckOutcome MemoryPerCall(const Library &library) {
    Caller caller(library);
    for (int i = 0; i < kWarmupRoundTrips; ++i) caller.Run(Sample(), i);
    const double start = PrivateKiB();
    if (start < 0) return Fail("cannot be judged: the process's memory cannot be read (GetProcessMemoryInfo failed)");
    std::string path = Format("%ld", static_cast<long>(start));
    constexpr int kStep = kMeasuredRoundTrips / 4;
    for (int done = 0; done < kMeasuredRoundTrips; done += kStep) {
        for (int i = 0; i < kStep; ++i) caller.Run(Sample(), kWarmupRoundTrips + done + i);
        path += Format(" %ld", static_cast<long>(PrivateKiB()));
    }
    const double grownKiB = PrivateKiB() - start;
    const int calls = 2 * kMeasuredRoundTrips;
    const double perCall = (grownKiB - kOneOffGrowthKiB) * 1024 / calls;
    if (perCall > kGrowthBytesPerCallBound)
        return Fail(
            Format("the process's memory grew by %.0f KiB over %d calls after a warm-up of %d: beyond %.0f "
                   "KiB once, %.0f bytes a call, where %.0f is the bound (in KiB every %d calls: %s); the "
                   "program calls the library on every click and runs for hours, so memory that the library "
                   "keeps on each call runs it out of memory",
                   grownKiB, calls, 2 * kWarmupRoundTrips, kOneOffGrowthKiB, perCall, kGrowthBytesPerCallBound,
                   2 * kStep, path.c_str()));
    return Pass(
        Format("over %d calls after a warm-up of %d, the process's memory grew by %.0f KiB, within the %.0f "
               "KiB allowed once: the library keeps nothing from one call to the next",
               calls, 2 * kWarmupRoundTrips, grownKiB > 0 ? grownKiB : 0.0, kOneOffGrowthKiB));
}

// What the library keeps for good: the private memory committed in the
// process after calls of every kind, every result freed, against what it
// had before the library was loaded. The library's own data, its heap and
// its caches count; the program holds all of it for as long as it runs, in
// a 32-bit process of 2 GiB.
constexpr std::uint64_t kKeptBoundBytes = 64u << 20;

CheckOutcome MemoryKept(const Library &library) {
    int calls = 0;
    {
        Caller caller(library);
        for (std::int32_t key = 0; key < kWarmupRoundTrips; ++key) caller.Run(Sample(), key);
        RunEveryKindOfText(caller);
        calls = caller.calls;
    }
    const std::uint64_t now = CommittedPrivateBytes();
    const double keptMiB =
        now > library.committedBeforeLoad ? static_cast<double>(now - library.committedBeforeLoad) / (1 << 20) : 0.0;
    const std::string measured = Format(
        "after %d calls, every result freed, the process had %.1f MiB more private memory committed than "
        "before the library was loaded",
        calls, keptMiB);
    if (now > library.committedBeforeLoad && now - library.committedBeforeLoad > kKeptBoundBytes)
        return Fail(measured + Format(": over the %lu MiB allowed; the program keeps whatever the library keeps for "
                                      "as long as it runs",
                                      Ul(kKeptBoundBytes >> 20)));
    return Pass(measured + Format(", within the %lu MiB allowed", Ul(kKeptBoundBytes >> 20)));
}

// As the program ends: it calls the library, then ends with ExitProcess(0)
// while the library is still loaded, and the library's clean-up for the
// process's end runs inside that. The check's process does the same once
// this has returned (Check::endsWithLibraryLoaded); the tool judges whether
// the end comes, and with which exit code. This line is what is printed
// when it does.
CheckOutcome ProgramsEnd(const Library &library) {
    Caller caller(library);
    caller.Run(Sample(), 43200);
    return Pass(
        "after a scramble and an unscramble of the sample text, ExitProcess(0) with the library still loaded "
        "ended the process with exit code 0, as the program ends");
}

// Each check's run, by the check's name: the two tables cannot go out of
// step without the build failing below.
struct Run {
    const char *check;
    CheckOutcome (*run)(const Library &);
};
constexpr Run kRuns[] = {
    {"exports", Exports},
    {"runs on a clean Windows", RunsOnACleanWindows},
    {"calling convention", CallingConvention},
    {"results", Results},
    {"handle left in t", HandleLeftInT},
    {"length prefix", LengthPrefix},
    {"round trip, sample text", SampleRoundTrip},
    {"round trip, empty text", EmptyRoundTrip},
    {"round trip, all byte values", AllByteValues},
    {"round trip, lengths", Lengths},
    {"round trip, other keys", OtherKeys},
    {"floating point", FloatingPoint},
    {"what the program shows", Display},
    {"memory per call", MemoryPerCall},
    {"memory kept", MemoryKept},
    {"the program's end", ProgramsEnd},
};

constexpr bool SameName(const char *a, const char *b) {
    while (*a != '\0' && *a == *b) ++a, ++b;
    return *a == *b;
}

// Every check of kChecks has its run, in the same place.
constexpr bool RunsMatchChecks() {
    if (std::size(kRuns) != kCheckCount) return false;
    for (std::size_t i = 0; i < kCheckCount; ++i)
        if (!SameName(kRuns[i].check, kChecks[i].name)) return false;
    return true;
}
static_assert(RunsMatchChecks(), "kRuns names the checks of kChecks, one each, in their order");

}  // namespace

CheckOutcome RunCheck(std::size_t index, const Library &library) { return kRuns[index].run(library); }
