#include "tool_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <cstdlib>
#include <regex>
#include <sstream>

#include "child_program.h"
#include "folders.h"

std::wstring TempPath(const std::wstring &name) {
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    return std::wstring(folder) + name;
}

bool Matches(const std::string &line, const std::string &pattern) {
    return std::regex_search(line, std::regex(pattern));
}

bool ToolRun::HasLine(const std::string &pattern) const {
    const std::regex re(pattern);
    for (const auto &line : lines)
        if (std::regex_search(line, re)) return true;
    return false;
}

std::string ToolRun::FirstGroup(const std::string &pattern) const {
    const std::regex re(pattern);
    std::smatch match;
    for (const auto &line : lines)
        if (std::regex_search(line, match, re) && match.size() > 1) return match[1].str();
    return {};
}

std::set<std::string> ToolRun::Checks(const char *status) const {
    std::set<std::string> names;
    const std::string prefix = std::string(status) + " ";
    for (const auto &line : lines)
        if (line.rfind(prefix, 0) == 0) names.insert(line.substr(prefix.size(), line.find(':') - prefix.size()));
    return names;
}

std::string ToolRun::Output() const {
    std::string all;
    for (const auto &line : lines) all += line + "\n";
    return all;
}

namespace {

// The files are opened without the C runtime's streams on purpose: those
// handles are inheritable and do not share deletion, so a tool started
// meanwhile by another thread of the mutation run would hold this file
// open past its run, and the DeleteFileW that ends the run would fail
// and leave the file behind. These handles are not inherited, and share
// everything.
HANDLE OpenShared(const std::wstring &path, DWORD access, DWORD disposition) {
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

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

}  // namespace

ToolRun RunTool(const std::vector<std::wstring> &arguments, const ToolOptions &options) {
    ToolRun run;
    const std::wstring tool = options.tool.empty() ? ProgramFolder() + L"tangler-check.exe" : options.tool;
    std::wstring command;
    for (const auto &argument : arguments) command += (command.empty() ? L"\"" : L" \"") + argument + L"\"";

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // A file of its own: tests of this program may run side by side. Runs
    // started at the same time from several threads inherit each other's
    // files, which may then outlive this run; shared for deletion, each is
    // deleted once the last of them closes it.
    wchar_t folder_name[MAX_PATH], output_name[MAX_PATH];
    GetTempPathW(MAX_PATH, folder_name);
    GetTempFileNameW(folder_name, L"tco", 0, output_name);
    const std::wstring output_path = output_name;
    HANDLE output = CreateFileW(output_path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_TEMPORARY, nullptr);
    EXPECT_NE(output, INVALID_HANDLE_VALUE);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process{};
    // GetTempPathW reads TMP first, then TEMP.
    std::vector<std::unique_ptr<ScopedVariable>> variables;
    if (!options.tempFolder.empty()) {
        variables.push_back(std::make_unique<ScopedVariable>(L"TMP", options.tempFolder));
        variables.push_back(std::make_unique<ScopedVariable>(L"TEMP", options.tempFolder));
    }
    for (const auto &[name, value] : options.environment)
        variables.push_back(std::make_unique<ScopedVariable>(name.c_str(), value));
    const auto start = std::chrono::steady_clock::now();
    const DWORD error = StartProcess(tool, command, options.folder, startup, TRUE, process);
    const bool started = error == 0;
    EXPECT_TRUE(started) << "cannot start tangler-check.exe, error " << error;
    variables.clear();
    if (started) {
        // Its checks run in processes of their own, each with its own bound.
        const DWORD boundMs = options.boundSeconds * 1000;
        if (WaitForSingleObject(process.hProcess, boundMs) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "tangler-check did not end within " << options.boundSeconds << " s: it hangs";
            TerminateProcess(process.hProcess, 1);
            WaitForSingleObject(process.hProcess, boundMs);
        }
        run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        GetExitCodeProcess(process.hProcess, &run.exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(output);

    std::string text;
    ReadBytes(output_path, text);
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        run.lines.push_back(line);
    }
    DeleteFileW(output_path.c_str());
    return run;
}

void PrintTo(const HostileCase &c, std::ostream *out) { *out << c.name; }

ToolRun RunHostileCase(const HostileCase &c) {
    std::vector<std::wstring> arguments = {L"--hang-seconds", L"1"};
    for (const auto &name : c.only) arguments.insert(arguments.end(), {L"--only", name});
    arguments.push_back(DoubleFolder(c.dll) + L"TANGLER.DLL");
    ToolRun run = RunTool(arguments);
    SCOPED_TRACE(run.Output());
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.Checks("FAIL"), c.failing);
    EXPECT_TRUE(run.HasLine(c.line)) << "no line matches: " << c.line;
    if (c.figure != nullptr) {
        const FigureRange range = c.figure();
        const std::string figure = run.FirstGroup(c.line);
        EXPECT_FALSE(figure.empty()) << "the line holds no figure";
        if (!figure.empty()) {
            const double value = std::strtod(figure.c_str(), nullptr);
            EXPECT_TRUE(value >= range.low && value <= range.high)
                << "the line says " << figure << ", outside " << range.low << " to " << range.high << ": "
                << range.what;
        }
    }
    return run;
}

bool ReadBytes(const std::wstring &path, std::string &bytes) {
    const HANDLE file = OpenShared(path, GENERIC_READ, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE) return false;
    bytes.clear();
    char buffer[64 * 1024];
    DWORD got = 0;
    bool ok;
    while ((ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr) != FALSE) && got != 0) bytes.append(buffer, got);
    CloseHandle(file);
    return ok;
}

bool WriteBytes(const std::wstring &path, const std::string &bytes) {
    const HANDLE file = OpenShared(path, GENERIC_WRITE, CREATE_ALWAYS);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != FALSE &&
                    written == bytes.size();
    CloseHandle(file);
    return ok;
}
