// The benchmark driver: a console program under the same wineserver as the
// programs it measures. It starts tangledemo.exe and the two baselines in
// turn, one at a time, so that no polling loop runs in the background while
// another program is timed, and it alternates their order from round to
// round so that drift on the machine falls on all of them alike.
//
//   bench_driver [--quick] [--phases startup,clicks,idle,memory]
//                [--wineserver-pid N] [--xserver-pid N]
//                [--facts FILE]... [--out FILE]
//   bench_driver --aggregate FILE...
//
// The first form measures and prints the table; --out keeps the figures as
// "key value" lines, --facts adds lines measured elsewhere (the footprint,
// the reference library). The second form prints the table again from the
// medians of several such files, with the spread of every figure.
//
// CPU time and resident size are Linux's own figures (linux_proc.h tells
// why); Wine's are the fallback when the process cannot be found in /proc.
//
// This file only measures: the statistics of what it measures, the run
// files and the printed report are bench_report's, which needs no Windows.
#include <windows.h>
#include <psapi.h>

#include "bench_report.h"
#include "child_program.h"
#include "clock.h"
#include "dialogs.h"
#include "folders.h"
#include "linux_proc.h"
#include "program_names.h"
#include "waits.h"
#include "utf8.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

struct Settings {
    int startupRounds = 16;
    int clickRounds = 10;
    int clickPairsPerRound = 200;
    int clickWarmupPairs = 20;
    DWORD idleMs = 10000;
    int idleRounds = 3;
    std::vector<int> memoryMarks = {1000, 10000, 20000};
    DWORD settleMs = 500;
    unsigned wineserverPid = 0;
    unsigned xserverPid = 0;
};

// ------------------------------------------------------ the programs

struct Program {
    const char *key;   // in the figures: product, b1, b2
    const char *name;  // in the table
    std::wstring path;
};

// One running instance, closed with the system close command at the end.
class Instance {
public:
    explicit Instance(const Program &program)
        : program_(program), tag_(linux_proc::NewRunTag()), start_(NowUs()), child_(program.path, tag_) {
        if (!child_.Started()) {
            std::fprintf(stderr, "cannot start %ls (error %lu)\n", program.path.c_str(), GetLastError());
            return;
        }
        // Polled every millisecond: the wait is in the platform, so the
        // driver costs the starting program nothing in between.
        dialog_ = child_.WaitForDialog(IsDialogBox, 1);
        startupMs_ = (NowUs() - start_) / 1000.0;
        if (dialog_ == nullptr) std::fprintf(stderr, "%s: no visible dialog\n", program.name);
    }
    ~Instance() {
        if (dialog_ == nullptr) return;
        const DWORD code = child_.CloseAndWait();
        if (code != 0) std::fprintf(stderr, "%s: exit code %lu after the close command\n", program_.name, code);
    }
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;

    bool Ok() const { return dialog_ != nullptr; }
    double StartupMs() const { return startupMs_; }
    void Settle(DWORD ms) const { child_.EndsWithin(ms); }

    // One BM_CLICK, sent from here as another program would: the time until
    // the button has handled it, and so the program's whole response.
    double ClickUs(int id) const {
        HWND button = GetDlgItem(dialog_, id);
        const double t = NowUs();
        SendWithinHangBound(button, BM_CLICK, 0, 0);
        return NowUs() - t;
    }
    void Pairs(int n) const {
        HWND scramble = GetDlgItem(dialog_, IDC_SCRAMBLE_BUTTON);
        HWND unscramble = GetDlgItem(dialog_, IDC_UNSCRAMBLE_BUTTON);
        for (int i = 0; i < n; ++i) {
            SendWithinHangBound(scramble, BM_CLICK, 0, 0);
            SendWithinHangBound(unscramble, BM_CLICK, 0, 0);
        }
    }
    // A message with no work in it: the cost of reaching the program's
    // thread and getting its answer, which is where the message loops differ.
    double NullUs() const {
        const double t = NowUs();
        SendWithinHangBound(dialog_, WM_NULL, 0, 0);
        return NowUs() - t;
    }
    bool ShowsSample() const { return child_.Label(IDC_PLAIN_LABEL) == Wide(SampleText); }

    // Resident size in KiB: Linux's exact count, else Wine's working set.
    double ResidentKiB() {
        const double kib = linux_proc::ResidentKiB(UnixPid());
        if (kib >= 0) return kib;
        PROCESS_MEMORY_COUNTERS counters{};
        counters.cb = sizeof counters;
        if (!GetProcessMemoryInfo(child_.Process(), &counters, sizeof counters)) return NAN;
        return static_cast<double>(counters.WorkingSetSize) / 1024.0;
    }
    // CPU time in nanoseconds, from Linux when the process is found there,
    // else from Wine's per-thread figure (10 ms ticks, one thread).
    double CpuNs() {
        const double ns = linux_proc::CpuNs(UnixPid());
        if (ns >= 0) return ns;
        FILETIME c, e, k, u;
        if (!GetThreadTimes(child_.Thread(), &c, &e, &k, &u)) return NAN;
        auto hundreds = [](FILETIME f) {
            return static_cast<double>((static_cast<ULONGLONG>(f.dwHighDateTime) << 32) | f.dwLowDateTime);
        };
        return (hundreds(k) + hundreds(u)) * 100.0;
    }
    bool FromLinux() const { return unixPid_ != 0; }

private:
    unsigned UnixPid() {
        if (unixPid_ == 0) unixPid_ = linux_proc::FindPid(tag_);
        return unixPid_;
    }

    const Program &program_;
    const std::wstring tag_;  // by which its Linux process is found
    const double start_;
    ChildProgram child_;
    HWND dialog_ = nullptr;
    double startupMs_ = 0;
    unsigned unixPid_ = 0;
};

// The order of round r: rotated, so each program goes first as often as the
// others.
std::vector<const Program *> Order(const std::vector<Program> &programs, int r) {
    std::vector<const Program *> order;
    for (size_t i = 0; i < programs.size(); ++i)
        order.push_back(&programs[(i + static_cast<size_t>(r)) % programs.size()]);
    return order;
}

// ------------------------------------------------------ the measurements

void MeasureStartup(const std::vector<Program> &programs, const Settings &s, Figures *out) {
    std::map<std::string, std::vector<double>> times;
    for (const Program &p : programs) Instance warmup(p);  // caches, not counted
    for (int r = 0; r < s.startupRounds; ++r) {
        for (const Program *p : Order(programs, r)) {
            Instance run(*p);
            if (run.Ok()) times[p->key].push_back(run.StartupMs());
        }
    }
    for (auto &[key, v] : times) (*out)["startup." + key + ".ms"] = Number(Median(v));
    for (const char *base : {"b1", "b2"}) {
        std::vector<double> ratios;
        const auto &prod = times["product"], &other = times[base];
        for (size_t i = 0; i < std::min(prod.size(), other.size()); ++i) ratios.push_back(prod[i] / other[i]);
        (*out)[std::string("startup.ratio_") + base] = Number(Median(ratios));
    }
    (*out)["startup.runs"] = Number(static_cast<double>(times["product"].size()));
}

void MeasureClicks(const std::vector<Program> &programs, const Settings &s, Figures *out) {
    std::map<std::string, std::vector<double>> times, nulls;
    std::map<std::string, bool> restored;
    for (int r = 0; r < s.clickRounds; ++r) {
        for (const Program *p : Order(programs, r)) {
            Instance run(*p);
            if (!run.Ok()) continue;
            run.Settle(s.settleMs);
            run.Pairs(s.clickWarmupPairs);
            auto &v = times[p->key];
            for (int i = 0; i < s.clickPairsPerRound; ++i) {
                v.push_back(run.ClickUs(IDC_SCRAMBLE_BUTTON));
                v.push_back(run.ClickUs(IDC_UNSCRAMBLE_BUTTON));
            }
            const bool ok = run.ShowsSample();
            restored[p->key] = (r == 0 || restored[p->key]) && ok;
            for (int i = 0; i < s.clickPairsPerRound; ++i) nulls[p->key].push_back(run.NullUs());
        }
    }
    for (auto &[key, v] : times) {
        (*out)["click." + key + ".median_us"] = Number(Median(v));
        (*out)["click." + key + ".p99_us"] = Number(Percentile(v, 99));
        (*out)["click." + key + ".restored"] = restored[key] ? "1" : "0";
        (*out)["click." + key + ".null_median_us"] = Number(Median(nulls[key]));
    }
    const double prod = Median(times["product"]);
    (*out)["click.ratio_b1"] = Number(prod / Median(times["b1"]));
    (*out)["click.ratio_b2"] = Number(prod / Median(times["b2"]));
    (*out)["click.clicks"] = Number(static_cast<double>(times["product"].size()));
}

void MeasureIdle(const std::vector<Program> &programs, const Settings &s, Figures *out) {
    std::map<std::string, std::vector<double>> process, server, xserver;
    bool fromLinux = true;
    for (int r = 0; r < s.idleRounds; ++r) {
        for (const Program *p : Order(programs, r)) {
            Instance run(*p);
            if (!run.Ok()) continue;
            run.Settle(1000);
            const double c0 = run.CpuNs(), w0 = linux_proc::CpuNs(s.wineserverPid),
                         x0 = linux_proc::CpuNs(s.xserverPid);
            const double t0 = NowUs();
            run.Settle(s.idleMs);
            const double c1 = run.CpuNs(), w1 = linux_proc::CpuNs(s.wineserverPid),
                         x1 = linux_proc::CpuNs(s.xserverPid);
            const double wallNs = (NowUs() - t0) * 1000.0;
            fromLinux = fromLinux && run.FromLinux();
            process[p->key].push_back((c1 - c0) / wallNs * 100.0);
            if (w0 >= 0 && w1 >= 0) server[p->key].push_back((w1 - w0) / wallNs * 100.0);
            if (x0 >= 0 && x1 >= 0) xserver[p->key].push_back((x1 - x0) / wallNs * 100.0);
        }
    }
    for (const Program &p : programs) {
        const std::string k = p.key;
        const double proc = Median(process[k]);
        (*out)["idle." + k + ".process_pct"] = Number(proc);
        if (!server[k].empty()) {
            (*out)["idle." + k + ".wineserver_pct"] = Number(Median(server[k]));
            (*out)["idle." + k + ".total_pct"] = Number(proc + Median(server[k]));
        }
        if (!xserver[k].empty()) (*out)["idle." + k + ".xserver_pct"] = Number(Median(xserver[k]));
    }
    if (!server["product"].empty() && !server["b2"].empty()) {
        (*out)["idle.diff_b2_pp"] = Number(Median(process["product"]) + Median(server["product"]) -
                                           Median(process["b2"]) - Median(server["b2"]));
    }
    (*out)["idle.seconds"] = Number(s.idleMs / 1000.0);
    (*out)["idle.rounds"] = Number(s.idleRounds);
    (*out)["idle.process_from_linux"] = fromLinux ? "1" : "0";
}

void MeasureMemory(const std::vector<Program> &programs, const Settings &s, Figures *out) {
    bool fromLinux = true;
    for (const Program &p : programs) {
        if (std::strcmp(p.key, "b2") == 0) continue;  // the product against B1; B2 adds 100 s for nothing new
        Instance run(p);
        if (!run.Ok()) continue;
        run.Settle(s.settleMs);
        const std::string k = std::string("mem.") + p.key;
        (*out)[k + ".start_kib"] = Number(run.ResidentKiB());
        int done = 0;
        std::vector<double> resident;
        std::string marks;
        for (int mark : s.memoryMarks) marks += (marks.empty() ? "" : "/") + std::to_string(mark);
        (*out)["mem.marks"] = marks;
        for (int mark : s.memoryMarks) {
            run.Pairs(mark - done);
            done = mark;
            run.Settle(200);
            resident.push_back(run.ResidentKiB());
            (*out)[k + ".after" + std::to_string(mark) + "_kib"] = Number(resident.back());
        }
        // The growth over the later marks, first to last and middle to last.
        (*out)[k + ".growth_first_last_kib"] = Number(resident.back() - resident.front());
        (*out)[k + ".growth_middle_last_kib"] = Number(resident.back() - resident[resident.size() / 2]);
        (*out)[k + ".restored"] = run.ShowsSample() ? "1" : "0";
        fromLinux = fromLinux && run.FromLinux();
    }
    (*out)["mem.from_linux"] = fromLinux ? "1" : "0";
}

// What the command line asks for.
struct Request {
    Settings settings;
    std::string phases = "startup,clicks,idle,memory";
    std::vector<std::string> facts;  // --facts files
    std::string outPath;             // --out, or empty
    bool aggregating = false;
    std::vector<std::string> aggregate;  // the run files of --aggregate
};

bool ParseArguments(int argc, char **argv, Request *request) {
    Settings &s = request->settings;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--quick") {
            s.startupRounds = 3;
            s.clickRounds = 2;
            s.clickPairsPerRound = 50;
            s.idleMs = 2000;
            s.idleRounds = 1;
            s.memoryMarks = {100, 500, 1000};
        } else if (a == "--phases") {
            request->phases = next();
        } else if (a == "--wineserver-pid") {
            s.wineserverPid = static_cast<unsigned>(std::atoi(next().c_str()));
        } else if (a == "--xserver-pid") {
            s.xserverPid = static_cast<unsigned>(std::atoi(next().c_str()));
        } else if (a == "--facts") {
            request->facts.push_back(next());
        } else if (a == "--out") {
            request->outPath = next();
        } else if (a == "--aggregate") {
            request->aggregating = true;
        } else if (request->aggregating) {
            request->aggregate.push_back(a);
        } else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return false;
        }
    }
    return true;
}

// The phases asked for, in their order, after the facts measured elsewhere.
Figures Measure(const Request &request) {
    const std::wstring bin = ProgramFolder();
    const std::vector<Program> programs = {
        {"product", "tangledemo", bin + L"tangledemo.exe"},
        {"b1", "B1", bin + L"baseline_getmessage.exe"},
        {"b2", "B2", bin + L"baseline_polling.exe"},
    };
    Figures figures;
    for (const std::string &path : request.facts) ReadFigures(path, &figures);
    const double began = NowUs();
    auto phase = [&](const char *name, void (*measure)(const std::vector<Program> &, const Settings &, Figures *)) {
        if (("," + request.phases + ",").find(std::string(",") + name + ",") == std::string::npos) return;
        std::fprintf(stderr, "  %s (at %.0f s)\n", name, (NowUs() - began) / 1e6);
        measure(programs, request.settings, &figures);
    };
    phase("startup", MeasureStartup);
    phase("clicks", MeasureClicks);
    phase("idle", MeasureIdle);
    phase("memory", MeasureMemory);
    std::fprintf(stderr, "  done (at %.0f s)\n", (NowUs() - began) / 1e6);
    return figures;
}

}  // namespace

int main(int argc, char **argv) {
    Request request;
    if (!ParseArguments(argc, argv, &request)) return 2;
    if (request.aggregating) return AggregateRunFiles(request.aggregate, stdout);
    const Figures figures = Measure(request);
    if (!request.outPath.empty() && !WriteFigures(request.outPath, figures)) return 1;
    PrintRunReport(stdout, figures);
    return 0;
}
