// tangler-check as a library author runs it: the real tangler-check.exe,
// started as a child process on the reference TANGLER.DLL and on doubles
// that each break the calling contract in one way, its output and exit code
// read back.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child_program.h"
#include "folders.h"

namespace {

std::wstring TempPath(const std::wstring &name) {
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    return std::wstring(folder) + name;
}

struct ToolRun {
    DWORD exitCode = 0;
    std::vector<std::string> lines;  // standard output and error together

    bool HasLine(const std::string &pattern) const {
        const std::regex re(pattern);
        for (const auto &line : lines)
            if (std::regex_search(line, re)) return true;
        return false;
    }
    // The check names of the PASS or FAIL lines.
    std::set<std::string> Checks(const char *status) const {
        std::set<std::string> names;
        const std::string prefix = std::string(status) + " ";
        for (const auto &line : lines)
            if (line.rfind(prefix, 0) == 0) names.insert(line.substr(prefix.size(), line.find(':') - prefix.size()));
        return names;
    }
    std::string Output() const {
        std::string all;
        for (const auto &line : lines) all += line + "\n";
        return all;
    }
};

// Sets an environment variable in this process for as long as it lives;
// a process started meanwhile gets a copy of it.
class ScopedVariable {
public:
    ScopedVariable(const wchar_t *name, const std::wstring &value) : name_(name) {
        wchar_t old[MAX_PATH * 2];
        const DWORD n = GetEnvironmentVariableW(name, old, MAX_PATH * 2);
        had_ = n != 0 && n < MAX_PATH * 2;
        if (had_) old_.assign(old, n);
        SetEnvironmentVariableW(name, value.c_str());
    }
    ~ScopedVariable() { SetEnvironmentVariableW(name_, had_ ? old_.c_str() : nullptr); }
    ScopedVariable(const ScopedVariable &) = delete;
    ScopedVariable &operator=(const ScopedVariable &) = delete;

private:
    const wchar_t *name_;
    std::wstring old_;
    bool had_ = false;
};

// `tempFolder`, when given, is the tool's folder for temporary files.
ToolRun RunTool(const std::vector<std::wstring> &arguments, const std::wstring &folder = {},
                const std::wstring &tempFolder = {}) {
    ToolRun run;
    const std::wstring tool = ProgramFolder() + L"tangler-check.exe";
    std::wstring command;
    for (const auto &argument : arguments) command += (command.empty() ? L"\"" : L" \"") + argument + L"\"";

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // A file of its own: tests of this program may run side by side.
    wchar_t folder_name[MAX_PATH], output_name[MAX_PATH];
    GetTempPathW(MAX_PATH, folder_name);
    GetTempFileNameW(folder_name, L"tco", 0, output_name);
    const std::wstring output_path = output_name;
    HANDLE output = CreateFileW(output_path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    EXPECT_NE(output, INVALID_HANDLE_VALUE);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process{};
    // GetTempPathW reads TMP first, then TEMP.
    std::unique_ptr<ScopedVariable> tmp, temp;
    if (!tempFolder.empty()) {
        tmp = std::make_unique<ScopedVariable>(L"TMP", tempFolder);
        temp = std::make_unique<ScopedVariable>(L"TEMP", tempFolder);
    }
    const DWORD error = StartProcess(tool, command, folder, startup, TRUE, process);
    const bool started = error == 0;
    EXPECT_TRUE(started) << "cannot start tangler-check.exe, error " << error;
    tmp.reset();
    temp.reset();
    if (started) {
        // Its checks run in processes of their own, each with its own bound.
        constexpr DWORD kToolHangMs = 500 * 1000;
        if (WaitForSingleObject(process.hProcess, kToolHangMs) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "tangler-check did not end within " << kToolHangMs / 1000 << " s: it hangs";
            TerminateProcess(process.hProcess, 1);
            WaitForSingleObject(process.hProcess, kToolHangMs);
        }
        GetExitCodeProcess(process.hProcess, &run.exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(output);

    std::ifstream in(output_path.c_str(), std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        run.lines.push_back(line);
    }
    in.close();
    DeleteFileW(output_path.c_str());
    return run;
}

// ---- libraries -------------------------------------------------------

struct LibraryCase {
    const char *name;
    const wchar_t *dll;  // relative to bin/
    DWORD exitCode;
    std::set<std::string> failing;  // exactly the checks that fail
    const char *line;               // a line that names the fault or the note
};

const LibraryCase kLibraries[] = {
    {"Reference",
     L"TANGLER.DLL",
     0,
     {},
     "^PASS what the program shows: for every key from 0 to 86400 the scrambled sample holds no"},
    {"RewritesKeyAndHandleInT",
     L"doubles\\rewrites_key\\TANGLER.DLL",
     0,
     {},
     "^PASS round trip, sample text: .*note: SCRAMBLE rewrites the key \\(0 became 1000003\\)"},
    {"LeavesControlWordChanged",
     L"doubles\\fpu_changer\\TANGLER.DLL",
     0,
     {},
     "^PASS floating point: .*note: SCRAMBLE leaves the x87 control word at 0x0E7F after a call at 0x133F"},
    {"ShowsOddly",
     L"doubles\\odd_display\\TANGLER.DLL",
     0,
     {},
     "^PASS what the program shows: .*with 21601 of 86401 keys \\(e.g. 0\\) the scrambled sample holds an "
     "\"&\".*with 21600 of 86401 keys \\(e.g. 1\\) the scrambled sample holds a zero byte.*a control character"},
    {"NotReversible",
     L"doubles\\not_reversible\\TANGLER.DLL",
     1,
     {"round trip, sample text", "round trip, all byte values", "round trip, lengths", "round trip, other keys",
      "floating point"},
     "^FAIL round trip, sample text: with key 0, UNSCRAMBLE gave back other bytes for the sample text: at offset 0, "
     "0x63 instead of 0x61 \\(86401 of 86401 round trips fail\\)$"},
    {"ReturnsHandleLeftInT",
     L"doubles\\returns_t\\TANGLER.DLL",
     1,
     {"results"},
     "^FAIL results: SCRAMBLE returned the same handle that it left in t \\(SCRAMBLE called with the sample text "
     "and key 0\\)"},
    {"CrashesOnNullText",
     L"doubles\\null_crash\\TANGLER.DLL",
     1,
     {"results", "handle left in t", "length prefix", "round trip, empty text"},
     "^FAIL round trip, empty text: crashed with an access violation reading address 0x[0-9A-F]+ "
     "at TANGLER.DLL\\+0x[0-9a-f]+, "
     "in SCRAMBLE called with the null handle \\(the empty text\\) and key 0$"},
    {"EndsTheProcess",
     L"doubles\\exits_on_empty\\TANGLER.DLL",
     1,
     {"results", "handle left in t", "length prefix", "round trip, empty text"},
     "^FAIL round trip, empty text: the library ended the check's process, with exit code 2, before the check was "
     "done"},
    {"DecoratedNames",
     L"doubles\\decorated\\TANGLER.DLL",
     1,
     {"exports"},
     "^FAIL exports: SCRAMBLE and UNSCRAMBLE are not exported under their plain names; the DLL exports "
     "_SCRAMBLE@8 and _UNSCRAMBLE@8 instead"},
    {"LengthPastAllocation",
     L"doubles\\bad_length\\TANGLER.DLL",
     1,
     {"length prefix", "round trip, sample text", "round trip, all byte values", "round trip, lengths",
      "round trip, other keys", "floating point"},
     "^FAIL length prefix: the result of SCRAMBLE \\(SCRAMBLE called with the sample text and key 0\\) says 104 "
     "bytes in its length prefix, but its allocation holds only \\d+ bytes"},
    {"KeepsPointerToFreedText",
     L"doubles\\keeps_pointer\\TANGLER.DLL",
     1,
     {"round trip, sample text", "round trip, all byte values", "round trip, lengths", "round trip, other keys",
      "floating point"},
     "^FAIL round trip, sample text: with key 0, UNSCRAMBLE gave back other bytes for the sample text"},
    {"DependsOnRounding",
     L"doubles\\rounding\\TANGLER.DLL",
     1,
     {"floating point"},
     "^FAIL floating point: .*UNSCRAMBLE under 0x0E7F \\(double precision, round toward zero\\)"},
};

// Test names name the case, not its bytes.
void PrintTo(const LibraryCase &c, std::ostream *out) { *out << c.name; }

class TanglerCheckOnLibrary : public ::testing::TestWithParam<LibraryCase> {};

TEST_P(TanglerCheckOnLibrary, ReportsEachCheckAndTheFaults) {
    const LibraryCase &c = GetParam();
    const ToolRun run = RunTool({ProgramFolder() + c.dll});
    SCOPED_TRACE(run.Output());

    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.Checks("FAIL"), c.failing);
    EXPECT_TRUE(run.HasLine(c.line)) << "no line matches: " << c.line;
    ASSERT_FALSE(run.lines.empty());
    const std::size_t passed = run.Checks("PASS").size(), failed = run.Checks("FAIL").size();
    EXPECT_EQ(run.lines.back(), std::to_string(passed) + " passed, " + std::to_string(failed) + " failed");
    // Without the plain exports nothing else can be called; otherwise every
    // check reports.
    EXPECT_EQ(passed + failed, c.failing.count("exports") != 0 ? 1u : 12u);
}

INSTANTIATE_TEST_SUITE_P(Libraries, TanglerCheckOnLibrary, ::testing::ValuesIn(kLibraries),
                         [](const ::testing::TestParamInfo<LibraryCase> &param) {
                             return std::string(param.param.name);
                         });

// ---- some checks only -----------------------------------------------

struct SubsetCase {
    const char *name;
    const wchar_t *dll;  // relative to bin/
    std::vector<std::wstring> only;
    DWORD exitCode;
    std::set<std::string> passing, failing;  // exactly the checks reported
};

const SubsetCase kSubsets[] = {
    {"TwoChecksInTheirOwnOrder",
     L"TANGLER.DLL",
     {L"floating point", L"calling convention"},
     0,
     {"exports", "calling convention", "floating point"},
     {}},
    {"AFailingCheck", L"doubles\\rounding\\TANGLER.DLL", {L"floating point"}, 1, {"exports"}, {"floating point"}},
    // The exports check runs first whatever is named, and stops the rest.
    {"ExportsFirst", L"doubles\\decorated\\TANGLER.DLL", {L"round trip, sample text"}, 1, {}, {"exports"}},
};

void PrintTo(const SubsetCase &c, std::ostream *out) { *out << c.name; }

class TanglerCheckOnly : public ::testing::TestWithParam<SubsetCase> {};

TEST_P(TanglerCheckOnly, RunsTheExportsCheckAndTheNamedOnes) {
    const SubsetCase &c = GetParam();
    std::vector<std::wstring> arguments;
    for (const auto &name : c.only) arguments.insert(arguments.end(), {L"--only", name});
    arguments.push_back(ProgramFolder() + c.dll);
    const ToolRun run = RunTool(arguments);
    SCOPED_TRACE(run.Output());

    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.Checks("PASS"), c.passing);
    EXPECT_EQ(run.Checks("FAIL"), c.failing);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back(),
              std::to_string(c.passing.size()) + " passed, " + std::to_string(c.failing.size()) + " failed");
}

INSTANTIATE_TEST_SUITE_P(Subsets, TanglerCheckOnly, ::testing::ValuesIn(kSubsets),
                         [](const ::testing::TestParamInfo<SubsetCase> &param) {
                             return std::string(param.param.name);
                         });

// A relative path means the file in the current folder, not the TANGLER.DLL
// that lies beside the tool and that a plain LoadLibrary would find first.
TEST(TanglerCheck, TakesARelativePathFromTheCurrentFolder) {
    const ToolRun run = RunTool({L"TANGLER.DLL"}, ProgramFolder() + L"doubles\\not_reversible");
    EXPECT_EQ(run.exitCode, 1u) << run.Output();
    EXPECT_TRUE(run.HasLine("^Checking .*\\\\doubles\\\\not_reversible\\\\TANGLER.DLL$")) << run.Output();
}

// A failure of the tool is not the library's: with no folder to put its
// scratch file in, it checks nothing, says why, and ends with 2.
TEST(TanglerCheck, ReportsItsOwnFailureAsSuchNotAsAFailOfTheLibrary) {
    const std::wstring missing = TempPath(L"tangler-check-no-such-folder-" + std::to_wstring(GetCurrentProcessId()));
    const ToolRun run = RunTool({ProgramFolder() + L"TANGLER.DLL"}, {}, missing);
    EXPECT_EQ(run.exitCode, 2u) << run.Output();
    EXPECT_TRUE(
        run.HasLine("^tangler-check: the check \"exports\" could not run, through no fault of the library: "
                    "tangler-check cannot make its scratch file in .*tangler-check-no-such-folder-\\d+"
                    "\\\\: .+ \\(error \\d+\\)$"))
        << run.Output();
    EXPECT_TRUE(run.Checks("PASS").empty() && run.Checks("FAIL").empty()) << run.Output();
}

// The other side: a check's process that cannot write to its scratch file
// (here, a handle that is no file) says why before it loads the library.
TEST(TanglerCheck, ACheckProcessThatCannotWriteItsVerdictSaysWhy) {
    const ToolRun run = RunTool({L"--run-check", L"1", L"4660", ProgramFolder() + L"TANGLER.DLL"});
    EXPECT_EQ(run.exitCode, 2u) << run.Output();
    EXPECT_TRUE(run.HasLine("^tangler-check: the check's process cannot write to its scratch file: .+ \\(error 6\\)$"))
        << run.Output();
}

// ---- what it cannot check --------------------------------------------

struct UsageCase {
    const char *name;
    std::vector<std::wstring> arguments;
    DWORD exitCode;
    const char *line;
};

const UsageCase kUsage[] = {
    {"NoArgument", {}, 2, "^tangler-check: no DLL given$"},
    {"TwoArguments", {L"a.dll", L"b.dll"}, 2, "^tangler-check: give exactly one DLL$"},
    {"UnknownOption", {L"--fast"}, 2, "^tangler-check: unknown option --fast$"},
    {"OnlyWithoutACheck", {L"--only"}, 2, "^tangler-check: --only needs the name of a check: \"exports\", "},
    {"OnlyAnUnknownCheck",
     {L"--only", L"floating", L"TANGLER.DLL"},
     2,
     "^tangler-check: there is no check \"floating\"; the checks are \"exports\", \"calling convention\", "},
    {"MissingFile",
     {L"no-such-folder\\TANGLER.DLL"},
     2,
     "^tangler-check: cannot load .*\\\\no-such-folder\\\\TANGLER.DLL: .+ \\(error 3\\)$"},
    {"Help",
     {L"--help"},
     0,
     "^  3\\. UNSCRAMBLE of SCRAMBLE's result, with the same key variable \\(rewritten or not\\),$"},
    {"HelpNamesTheChecks", {L"--help"}, 0, "^  round trip, sample text$"},
};

void PrintTo(const UsageCase &c, std::ostream *out) { *out << c.name; }

class TanglerCheckUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(TanglerCheckUsage, AnswersWithoutChecking) {
    const ToolRun run = RunTool(GetParam().arguments);
    EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.Output();
    EXPECT_TRUE(run.HasLine(GetParam().line)) << run.Output();
    EXPECT_TRUE(run.Checks("PASS").empty() && run.Checks("FAIL").empty()) << run.Output();
}

INSTANTIATE_TEST_SUITE_P(CommandLines, TanglerCheckUsage, ::testing::ValuesIn(kUsage),
                         [](const ::testing::TestParamInfo<UsageCase> &param) {
                             return std::string(param.param.name);
                         });

// Files that exist but that no process of the tool's kind can load.
class TanglerCheckFile : public ::testing::Test {
protected:
    void Write(const std::string &bytes) { std::ofstream(path_.c_str(), std::ios::binary) << bytes; }
    void TearDown() override { DeleteFileW(path_.c_str()); }
    const std::wstring path_ = TempPath(L"tangler-check-test-" + std::to_wstring(GetCurrentProcessId()) + L".dll");
};

TEST_F(TanglerCheckFile, RejectsAFileThatIsNoDll) {
    Write("This is text, not a DLL.\r\n");
    const ToolRun run = RunTool({path_});
    EXPECT_EQ(run.exitCode, 2u);
    EXPECT_TRUE(
        run.HasLine("^tangler-check: cannot load .*tangler-check-test-\\d+\\.dll: .+ \\(error 193\\); "
                    "it is not a Windows DLL at all$"))
        << run.Output();
}

TEST_F(TanglerCheckFile, NamesTheOtherMachineOfADll) {
    // An MZ stub pointing at PE headers for the other x86 word size.
    std::string image(512, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    image[0x3C] = 0x40;
    image.replace(0x40, 4, std::string("PE\0\0", 4));
    const WORD other = sizeof(void *) == 8 ? IMAGE_FILE_MACHINE_I386 : IMAGE_FILE_MACHINE_AMD64;
    image[0x44] = static_cast<char>(other & 0xFF);
    image[0x45] = static_cast<char>(other >> 8);
    image[0x56] = static_cast<char>(IMAGE_FILE_DLL >> 8);
    Write(image);
    const ToolRun run = RunTool({path_});
    EXPECT_EQ(run.exitCode, 2u);
    const std::string expected = sizeof(void *) == 8
                                     ? "it is a 32-bit x86 DLL, and this tangler-check checks 64-bit x64 DLLs"
                                     : "it is a 64-bit x64 DLL, and this tangler-check checks 32-bit x86 DLLs";
    EXPECT_TRUE(run.HasLine("\\(error 193\\); " + expected)) << run.Output();
}

}  // namespace
