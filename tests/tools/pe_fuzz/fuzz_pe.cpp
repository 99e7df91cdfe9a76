// The fuzz target of tangler-check's PE reader: any bytes, judged for both
// machines that tangler-check is built for, get a verdict, and the reader
// reads none outside them (AddressSanitizer sees each input in a heap
// block of its own exact size). Before the run, the reference DLLs named
// in PE_FUZZ_REFERENCES (paths separated by ':') must each be accepted as a
// DLL for exactly one of the two machines, and both machines must be
// among them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "pe_format.h"
#include "pe_verdict.h"

namespace {

constexpr std::uint16_t kMachines[] = {pe::kMachineI386, pe::kMachineAmd64};

void Require(bool holds, const std::string &what) {
    if (holds) return;
    std::fprintf(stderr, "pe_fuzz: %s\n", what.c_str());
    std::abort();
}

// A verdict says what it found: a whole DLL and no words, or words.
void CheckVerdict(const PeVerdict &verdict, std::size_t size) {
    Require((verdict.kind == PeVerdict::kDll) == verdict.problem.empty(),
            "a verdict whose kind and words disagree: " + verdict.problem);
    for (const std::string &name : verdict.imports) Require(name.size() < size, "an import name longer than the file");
}

void AcceptReferences() {
    const char *list = std::getenv("PE_FUZZ_REFERENCES");
    Require(list != nullptr && *list != '\0', "PE_FUZZ_REFERENCES names no reference DLL");
    bool accepted[2] = {false, false};
    std::stringstream paths(list);
    for (std::string path; std::getline(paths, path, ':');) {
        std::ifstream in(path, std::ios::binary);
        Require(static_cast<bool>(in), "cannot read the reference DLL " + path);
        const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        int dlls = 0;
        for (int m = 0; m < 2; ++m) {
            const PeVerdict verdict = JudgePeBytes(bytes.data(), bytes.size(), kMachines[m]);
            CheckVerdict(verdict, bytes.size());
            if (verdict.kind != PeVerdict::kDll) {
                Require(verdict.kind == PeVerdict::kOtherMachine,
                        path + " is refused for " + MachineName(kMachines[m]) + ": " + verdict.problem);
                continue;
            }
            ++dlls;
            accepted[m] = true;
        }
        Require(dlls == 1, path + " is not a DLL for exactly one machine");
        std::fprintf(stderr, "pe_fuzz: %s is accepted\n", path.c_str());
    }
    Require(accepted[0] && accepted[1], "the reference DLLs are not of both machines");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    AcceptReferences();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    for (std::uint16_t machine : kMachines) CheckVerdict(JudgePeBytes(data, size, machine), size);
    return 0;
}
