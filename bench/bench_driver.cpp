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
#include <windows.h>
#include <psapi.h>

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

// ---------------------------------------------------------------- figures

// Every figure of a run, by key; text for the few that are not numbers.
using Figures = std::map<std::string, std::string>;

std::string Number(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

bool ParseNumber(const std::string &s, double *out) {
    if (s.empty()) return false;
    char *end = nullptr;
    *out = std::strtod(s.c_str(), &end);
    return end != nullptr && *end == 0;
}

double Median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Nearest-rank percentile.
double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size())));
    rank = std::min(std::max<size_t>(rank, 1), v.size());
    return v[rank - 1];
}

bool ReadFigures(const std::string &path, Figures *figures) {
    FILE *f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return false;
    char line[1024];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
        const size_t space = s.find(' ');
        if (s.empty() || s[0] == '#' || space == std::string::npos) continue;
        (*figures)[s.substr(0, space)] = s.substr(space + 1);
    }
    std::fclose(f);
    return true;
}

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

// ------------------------------------------------------ the table

struct Stat {
    double min = NAN, median = NAN, max = NAN;
    std::string text;  // for the values that are not numbers
    int n = 0;
};
using Stats = std::map<std::string, Stat>;

Stats Summarise(const std::vector<Figures> &runs) {
    std::map<std::string, std::vector<double>> values;
    Stats stats;
    for (const Figures &f : runs) {
        for (const auto &[key, text] : f) {
            double v;
            if (ParseNumber(text, &v))
                values[key].push_back(v);
            else
                stats[key].text = text;
        }
    }
    for (auto &[key, v] : values) {
        Stat &st = stats[key];
        st.min = *std::min_element(v.begin(), v.end());
        st.max = *std::max_element(v.begin(), v.end());
        st.median = Median(v);
        st.n = static_cast<int>(v.size());
    }
    return stats;
}

double Get(const Stats &stats, const std::string &key) {
    auto it = stats.find(key);
    return it == stats.end() ? NAN : it->second.median;
}

std::string Cell(double v, int decimals) {
    if (std::isnan(v)) return "-";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

struct Verdict {
    std::string what;
    double value;
    double limit;
    bool atMost;  // the target is value <= limit (else value >= limit)
    std::string unit;

    bool Known() const { return !std::isnan(value); }
    bool Met() const { return Known() && (atMost ? value <= limit : value >= limit); }
    std::string Describe(int decimals) const {
        std::string s = what + " " + Cell(value, decimals) + unit + " (" + (atMost ? "<= " : ">= ") +
                        Cell(limit, decimals) + unit + ": ";
        if (!Known()) return s + "not measured)";
        if (Met()) return s + "met)";
        return s + "MISSED by " + Cell(std::fabs(value - limit), decimals) + unit + ")";
    }
};

// The pair counts the memory is measured at, as the run records them (a
// run file that does not record them has the full marks).
std::vector<int> MemoryMarks(const Stats &st) {
    std::vector<int> marks;
    const std::string recorded = st.count("mem.marks") ? st.at("mem.marks").text : "1000/10000/20000";
    for (std::size_t at = 0;;) {
        marks.push_back(std::atoi(recorded.c_str() + at));
        const std::size_t slash = recorded.find('/', at);
        if (slash == std::string::npos) return marks;
        at = slash + 1;
    }
}

// 20000 as "20k", 500 as "500".
std::string Short(int n) { return n % 1000 == 0 ? std::to_string(n / 1000) + "k" : std::to_string(n); }

// 20000 as "20,000".
std::string Grouped(int n) {
    std::string digits = std::to_string(n);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

// A text figure, or `missing` when the run did not record it.
std::string Text(const Stats &st, const std::string &key, const char *missing) {
    const auto it = st.find(key);
    return it == st.end() ? missing : it->second.text;
}

void Row(const std::string &measure, const std::string &product, const std::string &b1, const std::string &b2,
         const std::string &ratioB1 = "", const std::string &ratioB2 = "") {
    std::printf("%-40s %12s %12s %12s %9s %9s\n", measure.c_str(), product.c_str(), b1.c_str(), b2.c_str(),
                ratioB1.c_str(), ratioB2.c_str());
}

// A row with one figure of each program, "<phase>.<program>.<figure>", and
// with `ratios` the phase's product/B1 and product/B2.
void ProgramsRow(const Stats &st, const std::string &measure, const std::string &phase, const std::string &figure,
                 int decimals, bool ratios = false) {
    auto cell = [&](const char *program) { return Cell(Get(st, phase + "." + program + "." + figure), decimals); };
    auto ratio = [&](const char *base) { return ratios ? Cell(Get(st, phase + ".ratio_" + base), 3) : ""; };
    Row(measure, cell("product"), cell("b1"), cell("b2"), ratio("b1"), ratio("b2"));
}

void PrintMachine(const Stats &st, int runs) {
    std::printf("machine: %s; Linux %s; %s; load average before: %s\n", Text(st, "machine.cpu", "?").c_str(),
                Text(st, "machine.kernel", "?").c_str(), Text(st, "machine.wine", "?").c_str(),
                Text(st, "machine.load_before", "?").c_str());
    std::printf("CPU time from Linux's scheduler: %s; resident size from Linux's page tables: %s\n\n",
                Get(st, "idle.process_from_linux") == 1 ? "yes (ns)" : "no, Wine's per-thread figure (10 ms ticks)",
                Get(st, "mem.from_linux") == 1 ? "yes (exact)" : "no, Wine's working set (VmRSS, batched)");
    if (runs > 1) std::printf("Medians over %d runs (spread below).\n", runs);
    if (Get(st, "click.clicks") < 4000)
        std::printf("A --quick run: fewer rounds and clicks, and memory after fewer pairs.\n");
}

// 1 to 4: the programs side by side.
void PrintMeasured(const Stats &st) {
    Row("", "tangledemo", "B1 GetMsg", "B2 polling", "prod/B1", "prod/B2");
    ProgramsRow(st, "1. start-up to visible dialog, ms", "startup", "ms", 1, true);
    ProgramsRow(st, "2. click round-trip, median us", "click", "median_us", 0, true);
    ProgramsRow(st, "   click round-trip, p99 us", "click", "p99_us", 0);
    ProgramsRow(st, "   bare message (WM_NULL), median us", "click", "null_median_us", 0);
    ProgramsRow(st, "3. idle CPU, program, % of a core", "idle", "process_pct", 2);
    ProgramsRow(st, "   idle CPU, wineserver, %", "idle", "wineserver_pct", 2);
    ProgramsRow(st, "   idle CPU, program + wineserver, %", "idle", "total_pct", 2);
    Row("   idle CPU, product - B2, percentage points", Cell(Get(st, "idle.diff_b2_pp"), 2), "", "");
    ProgramsRow(st, "   idle CPU, X server (not in total), %", "idle", "xserver_pct", 2);
    // The memory run leaves B2 out: its column stays "-".
    ProgramsRow(st, "4. resident after start-up, KiB", "mem", "start_kib", 0);
    const std::vector<int> marks = MemoryMarks(st);
    for (int mark : marks)
        ProgramsRow(st, "   resident after " + Grouped(mark) + " pairs, KiB", "mem",
                    "after" + std::to_string(mark) + "_kib", 0);
    const std::string first = Grouped(marks.front()), middle = Grouped(marks[marks.size() / 2]),
                      last = Grouped(marks.back());
    ProgramsRow(st, "   growth " + first + " -> " + last + " pairs, KiB", "mem", "growth_first_last_kib", 0);
    ProgramsRow(st, "   growth " + middle + " -> " + last + " pairs, KiB", "mem", "growth_middle_last_kib", 0);
}

// 5 and 6: the sizes, from the 32-bit build, and the reference library's speed.
void PrintFootprintAndLibrary(const Stats &st) {
    auto kib = [&](const char *key) { return Cell(Get(st, key) / 1024.0, 1); };
    std::printf("\n5. footprint (32-bit release build; stripped as shipped, unstripped in brackets), KiB\n");
    std::printf("   tangledemo.exe %s (%s)   imports: %s\n", kib("foot.exe_bytes").c_str(),
                kib("foot.exe_unstripped_bytes").c_str(), Text(st, "foot.exe_imports", "-").c_str());
    std::printf("   TANGLER.DLL    %s (%s)   imports: %s\n", kib("foot.dll_bytes").c_str(),
                kib("foot.dll_unstripped_bytes").c_str(), Text(st, "foot.dll_imports", "-").c_str());
    std::printf("   baseline_getmessage.exe %s   baseline_polling.exe %s\n", kib("foot.b1_bytes").c_str(),
                kib("foot.b2_bytes").c_str());
    std::printf("\n6. reference library (%s build, in-process, result freed by the caller)\n",
                Text(st, "lib.build", "?").c_str());
    std::printf("   52 bytes: SCRAMBLE %s ns/call, UNSCRAMBLE %s ns/call\n",
                Cell(Get(st, "lib.scramble_ns_52"), 0).c_str(), Cell(Get(st, "lib.unscramble_ns_52"), 0).c_str());
    std::printf("   1 MiB:    SCRAMBLE %s MB/s, UNSCRAMBLE %s MB/s; round trip %s\n",
                Cell(Get(st, "lib.scramble_mbps"), 0).c_str(), Cell(Get(st, "lib.unscramble_mbps"), 0).c_str(),
                Get(st, "lib.roundtrip_ok") == 1 ? "checked, equal" : "FAILED");
    std::printf("   1 MiB result alone (fresh OLE string, written once, freed): %s us, a ceiling of %s MB/s\n",
                Cell(Get(st, "lib.result_floor_us"), 0).c_str(), Cell(Get(st, "lib.result_floor_mbps"), 0).c_str());
}

void PrintTable(const Stats &st, int runs) {
    PrintMachine(st, runs);
    PrintMeasured(st);
    PrintFootprintAndLibrary(st);
    auto check = [&](const char *a, const char *b) -> const char * {
        if (std::isnan(Get(st, a))) return "not measured";
        return Get(st, a) == 1 && (b == nullptr || Get(st, b) == 1) ? "yes" : "NO";
    };
    std::printf("\nchecks: after the last unscramble the sample is back: clicks %s, memory run %s\n",
                check("click.product.restored", "click.b1.restored"), check("mem.product.restored", nullptr));
}

std::vector<Verdict> Verdicts(const Stats &st) {
    const double imports = Get(st, "foot.imports_ok");
    const std::vector<int> marks = MemoryMarks(st);
    const std::string last = "-" + Short(marks.back());
    return {
        {"start-up x B1", Get(st, "startup.ratio_b1"), 1.20, true, ""},
        {"click x B2", Get(st, "click.ratio_b2"), 1.10, true, ""},
        {"click x B1", Get(st, "click.ratio_b1"), 1.25, true, ""},
        {"idle CPU - B2", Get(st, "idle.diff_b2_pp"), 0.5, true, " pp"},
        {"growth " + Short(marks.front()) + last, Get(st, "mem.product.growth_first_last_kib"), 16, true, " KiB"},
        {"growth " + Short(marks[marks.size() / 2]) + last, Get(st, "mem.product.growth_middle_last_kib"), 8, true,
         " KiB"},
        // The hardened program (stack canaries, libssp's start-up: docs/SECURITY.md).
        {"exe", Get(st, "foot.exe_bytes") / 1024.0, 36, true, " KiB"},
        {"dll", Get(st, "foot.dll_bytes") / 1024.0, 24, true, " KiB"},
        {"system imports only", std::isnan(imports) ? NAN : imports, 1, false, ""},
        {"52 B call", std::max(Get(st, "lib.scramble_ns_52"), Get(st, "lib.unscramble_ns_52")), 1000, true, " ns"},
        {"1 MiB", std::min(Get(st, "lib.scramble_mbps"), Get(st, "lib.unscramble_mbps")), 200, false, " MB/s"},
    };
}

void PrintVerdicts(const Stats &st) {
    std::printf("\ntargets:\n");
    const std::vector<Verdict> verdicts = Verdicts(st);
    int met = 0;
    std::string summary;
    for (const Verdict &v : verdicts) {
        const int decimals = v.unit.empty() ? 2 : (v.unit == " pp" ? 2 : 1);
        std::printf("   %s\n", v.Describe(decimals).c_str());
        met += v.Met() ? 1 : 0;
        summary += (summary.empty() ? "" : "; ") + v.Describe(decimals);
    }
    std::printf("\nSUMMARY: %d of %zu targets met; %s\n", met, verdicts.size(), summary.c_str());
}

void PrintSpread(const Stats &st) {
    std::printf("\nspread over the runs (min / median / max):\n");
    for (const auto &[key, s] : st) {
        if (s.n == 0) continue;
        std::printf("   %-36s %12.6g %12.6g %12.6g\n", key.c_str(), s.min, s.median, s.max);
    }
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

// The table again from the medians of the run files, with the spread.
int Aggregate(const std::vector<std::string> &paths) {
    std::vector<Figures> runs;
    for (const std::string &path : paths) {
        Figures f;
        if (!ReadFigures(path, &f)) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 1;
        }
        runs.push_back(f);
    }
    const Stats st = Summarise(runs);
    PrintTable(st, static_cast<int>(runs.size()));
    PrintSpread(st);
    PrintVerdicts(st);
    return 0;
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

// The figures as "key value" lines, which --aggregate and --facts read.
bool WriteFigures(const std::string &path, const Figures &figures) {
    FILE *f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    for (const auto &[key, value] : figures) std::fprintf(f, "%s %s\n", key.c_str(), value.c_str());
    std::fclose(f);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    Request request;
    if (!ParseArguments(argc, argv, &request)) return 2;
    if (request.aggregating) return Aggregate(request.aggregate);
    const Figures figures = Measure(request);
    if (!request.outPath.empty() && !WriteFigures(request.outPath, figures)) return 1;
    const Stats st = Summarise({figures});
    PrintTable(st, 1);
    PrintVerdicts(st);
    return 0;
}
