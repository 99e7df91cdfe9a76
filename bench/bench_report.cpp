/*
 * Turns benchmark figures, text values under dotted keys, into statistics and a printed report.
 * Run files are read into Figures, and Summarise folds one or more runs into a Stats map: numbers
 * become minimum, median and maximum, and other values stay text. The printing functions then look
 * everything up in that map by key, so the keys built here must match those the benchmark driver
 * writes, letter for letter. A number that was not recorded travels as NaN, which a table cell
 * shows as a dash and which meets no target.
 */
#include "bench_report.h"

#include <algorithm>
#include <cstdlib>

namespace {

// True when the number takes up the whole text. "12.5" passes, while "1000/10000/20000" stops at
// the first slash and is refused, so Summarise keeps it as text.
bool ParseNumber(const std::string &s, double *out) {
    if (s.empty()) return false;
    char *end = nullptr;
    *out = std::strtod(s.c_str(), &end);
    return end != nullptr && *end == 0;
}

// NaN for a key no run recorded. It passes through divisions unchanged and compares false with
// everything, so callers can compute first and let Cell or Known deal with the gap.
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

// One target: a measured value, its limit, and the direction in which the limit holds.
struct Verdict {
    std::string what;
    double value;
    double limit;
    bool atMost;  // the target is value <= limit (else value >= limit)
    std::string unit;

    bool Known() const { return !std::isnan(value); }
    // Known is asked first, so a figure that was not measured is never counted as met. The limit
    // itself still meets the target in both directions.
    bool Met() const { return Known() && (atMost ? value <= limit : value >= limit); }
    // With "exe", 40 against at most 36, " KiB" and one decimal, this gives "exe 40.0 KiB (<= 36.0
    // KiB: MISSED by 4.0 KiB)". The comparison uses the unrounded value, so a narrow miss can
    // print the same number as its limit.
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
    // atoi stops at the slash, so each pass reads one count: for "1000/10000/20000" the position
    // goes 0, 5, 11. A mark is added before the search for a slash, so the result has at least one
    // element and callers may use front() and back() unchecked.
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
    // Works from the right, so an insertion does not shift the positions still to come: 1234567
    // gets a comma at 4, then at 1. Stopping at 0 keeps 100 from becoming ",100".
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

// A text figure, or `missing` when the run did not record it.
std::string Text(const Stats &st, const std::string &key, const char *missing) {
    const auto it = st.find(key);
    return it == st.end() ? missing : it->second.text;
}

// The header and the figures go through the same format, which keeps the columns aligned. The
// widths are minimums: a longer text is printed whole and pushes the rest of its row to the right.
void Row(std::FILE *out, const std::string &measure, const std::string &product, const std::string &b1,
         const std::string &b2, const std::string &ratioB1 = "", const std::string &ratioB2 = "") {
    std::fprintf(out, "%-40s %12s %12s %12s %9s %9s\n", measure.c_str(), product.c_str(), b1.c_str(), b2.c_str(),
                 ratioB1.c_str(), ratioB2.c_str());
}

// A row with one figure of each program, "<phase>.<program>.<figure>", and
// with `ratios` the phase's product/B1 and product/B2.
void ProgramsRow(std::FILE *out, const Stats &st, const std::string &measure, const std::string &phase,
                 const std::string &figure, int decimals, bool ratios = false) {
    // Phase "startup" and figure "ms" give "startup.product.ms", and the ratio below reads
    // "startup.ratio_b1".
    auto cell = [&](const char *program) { return Cell(Get(st, phase + "." + program + "." + figure), decimals); };
    auto ratio = [&](const char *base) { return ratios ? Cell(Get(st, phase + ".ratio_" + base), 3) : ""; };
    Row(out, measure, cell("product"), cell("b1"), cell("b2"), ratio("b1"), ratio("b2"));
}

void PrintMachine(std::FILE *out, const Stats &st, int runs) {
    std::fprintf(out, "machine: %s; Linux %s; %s; load average before: %s\n", Text(st, "machine.cpu", "?").c_str(),
                 Text(st, "machine.kernel", "?").c_str(), Text(st, "machine.wine", "?").c_str(),
                 Text(st, "machine.load_before", "?").c_str());
    std::fprintf(out, "CPU time from Linux's scheduler: %s; resident size from Linux's page tables: %s\n\n",
                 Get(st, "idle.process_from_linux") == 1 ? "yes (ns)" : "no, Wine's per-thread figure (10 ms ticks)",
                 Get(st, "mem.from_linux") == 1 ? "yes (exact)" : "no, Wine's working set (VmRSS, batched)");
    if (runs > 1) std::fprintf(out, "Medians over %d runs (spread below).\n", runs);
    // A full run makes 10 rounds of 200 pairs, 4000 clicks on the product; a quick one makes 2
    // rounds of 50 pairs, 200 clicks. Without a click phase the NaN compares false and no note is
    // printed.
    if (Get(st, "click.clicks") < 4000)
        std::fprintf(out, "A --quick run: fewer rounds and clicks, and memory after fewer pairs.\n");
}

// 1 to 4: the programs side by side.
void PrintMeasured(std::FILE *out, const Stats &st) {
    Row(out, "", "tangledemo", "B1 GetMsg", "B2 polling", "prod/B1", "prod/B2");
    ProgramsRow(out, st, "1. start-up to visible dialog, ms", "startup", "ms", 1, true);
    ProgramsRow(out, st, "2. click round-trip, median us", "click", "median_us", 0, true);
    ProgramsRow(out, st, "   click round-trip, p99 us", "click", "p99_us", 0);
    ProgramsRow(out, st, "   bare message (WM_NULL), median us", "click", "null_median_us", 0);
    ProgramsRow(out, st, "3. idle CPU, program, % of a core", "idle", "process_pct", 2);
    ProgramsRow(out, st, "   idle CPU, wineserver, %", "idle", "wineserver_pct", 2);
    ProgramsRow(out, st, "   idle CPU, program + wineserver, %", "idle", "total_pct", 2);
    Row(out, "   idle CPU, product - B2, percentage points", Cell(Get(st, "idle.diff_b2_pp"), 2), "", "");
    ProgramsRow(out, st, "   idle CPU, X server (not in total), %", "idle", "xserver_pct", 2);
    // The memory run leaves B2 out: its column stays "-".
    ProgramsRow(out, st, "4. resident after start-up, KiB", "mem", "start_kib", 0);
    const std::vector<int> marks = MemoryMarks(st);
    // The marks come from the run itself, because each one is part of a key, as in
    // "mem.product.after1000_kib".
    for (int mark : marks)
        ProgramsRow(out, st, "   resident after " + Grouped(mark) + " pairs, KiB", "mem",
                    "after" + std::to_string(mark) + "_kib", 0);
    // The middle mark is the element at size / 2, the same index the driver uses for
    // growth_middle_last_kib. Changing one without the other would put the wrong pair counts
    // beside the figure.
    const std::string first = Grouped(marks.front()), middle = Grouped(marks[marks.size() / 2]),
                      last = Grouped(marks.back());
    ProgramsRow(out, st, "   growth " + first + " -> " + last + " pairs, KiB", "mem", "growth_first_last_kib", 0);
    ProgramsRow(out, st, "   growth " + middle + " -> " + last + " pairs, KiB", "mem", "growth_middle_last_kib", 0);
}

// 5 and 6: the sizes, from the 32-bit build, and the reference library's speed.
void PrintFootprintAndLibrary(std::FILE *out, const Stats &st) {
    // The footprint is recorded in bytes and shown in KiB: 36864 prints as "36.0".
    auto kib = [&](const char *key) { return Cell(Get(st, key) / 1024.0, 1); };
    std::fprintf(out, "\n5. footprint (32-bit release build; stripped as shipped, unstripped in brackets), KiB\n");
    std::fprintf(out, "   tangledemo.exe %s (%s)   imports: %s\n", kib("foot.exe_bytes").c_str(),
                 kib("foot.exe_unstripped_bytes").c_str(), Text(st, "foot.exe_imports", "-").c_str());
    std::fprintf(out, "   TANGLER.DLL    %s (%s)   imports: %s\n", kib("foot.dll_bytes").c_str(),
                 kib("foot.dll_unstripped_bytes").c_str(), Text(st, "foot.dll_imports", "-").c_str());
    std::fprintf(out, "   baseline_getmessage.exe %s   baseline_polling.exe %s\n", kib("foot.b1_bytes").c_str(),
                 kib("foot.b2_bytes").c_str());
    std::fprintf(out, "\n6. reference library (%s build, in-process, result freed by the caller)\n",
                 Text(st, "lib.build", "?").c_str());
    std::fprintf(out, "   52 bytes: SCRAMBLE %s ns/call, UNSCRAMBLE %s ns/call\n",
                 Cell(Get(st, "lib.scramble_ns_52"), 0).c_str(), Cell(Get(st, "lib.unscramble_ns_52"), 0).c_str());
    std::fprintf(out, "   1 MiB:    SCRAMBLE %s MB/s, UNSCRAMBLE %s MB/s; round trip %s\n",
                 Cell(Get(st, "lib.scramble_mbps"), 0).c_str(), Cell(Get(st, "lib.unscramble_mbps"), 0).c_str(),
                 Get(st, "lib.roundtrip_ok") == 1 ? "checked, equal" : "FAILED");
    std::fprintf(out, "   1 MiB result alone (fresh OLE string, written once, freed): %s us, a ceiling of %s MB/s\n",
                 Cell(Get(st, "lib.result_floor_us"), 0).c_str(), Cell(Get(st, "lib.result_floor_mbps"), 0).c_str());
}

void PrintTable(std::FILE *out, const Stats &st, int runs) {
    PrintMachine(out, st, runs);
    PrintMeasured(out, st);
    PrintFootprintAndLibrary(out, st);
    // Answers for one flag, or for two that must both be 1; a null b leaves the second out.
    // Whether the check was measured is decided by the first flag alone.
    auto check = [&](const char *a, const char *b) -> const char * {
        if (std::isnan(Get(st, a))) return "not measured";
        return Get(st, a) == 1 && (b == nullptr || Get(st, b) == 1) ? "yes" : "NO";
    };
    std::fprintf(out, "\nchecks: after the last unscramble the sample is back: clicks %s, memory run %s\n",
                 check("click.product.restored", "click.b1.restored"), check("mem.product.restored", nullptr));
}

// Builds the targets in the order they are printed. Where a figure exists for both directions, the
// worse one is judged: 800 and 950 ns per call are judged as 950, and 300 and 250 MB/s as 250.
std::vector<Verdict> Verdicts(const Stats &st) {
    const double imports = Get(st, "foot.imports_ok");
    const std::vector<int> marks = MemoryMarks(st);
    // Joined to the first or middle mark it names the growth targets: full marks give "growth
    // 1k-20k" and "growth 10k-20k".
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

void PrintVerdicts(std::FILE *out, const Stats &st) {
    std::fprintf(out, "\ntargets:\n");
    const std::vector<Verdict> verdicts = Verdicts(st);
    int met = 0;
    std::string summary;
    for (const Verdict &v : verdicts) {
        // Ratios, which have no unit, and percentage points get two decimals because their limits
        // are as fine as 1.25; sizes, times and speeds get one.
        const int decimals = v.unit.empty() ? 2 : (v.unit == " pp" ? 2 : 1);
        std::fprintf(out, "   %s\n", v.Describe(decimals).c_str());
        met += v.Met() ? 1 : 0;
        summary += (summary.empty() ? "" : "; ") + v.Describe(decimals);
    }
    std::fprintf(out, "\nSUMMARY: %d of %zu targets met; %s\n", met, verdicts.size(), summary.c_str());
}

void PrintSpread(std::FILE *out, const Stats &st) {
    std::fprintf(out, "\nspread over the runs (min / median / max):\n");
    for (const auto &[key, s] : st) {
        // A figure that was text in every run has no minimum or maximum to show.
        if (s.n == 0) continue;
        std::fprintf(out, "   %-36s %12.6g %12.6g %12.6g\n", key.c_str(), s.min, s.median, s.max);
    }
}

}  // namespace

// Six significant digits, in a form ParseNumber reads back: 1234.5678 becomes "1234.57" and
// 1234567 becomes "1.23457e+06". Figures lose their finer digits here, before they reach a run
// file.
std::string Number(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

// Takes a copy because it sorts. The start-up measurement calls this and afterwards still pairs
// its samples by round, which sorting in place would break. An even count averages the middle two:
// 4, 1, 3, 2 gives 2.5.
double Median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    // The nearest rank, counted from 1, so the result is a real sample and not an interpolation:
    // the 99th percentile of 250 values is ceil(247.5) = 248, at index 247. The clamp keeps p = 0,
    // whose rank would be 0, on the first sample.
    size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size())));
    rank = std::min(std::max<size_t>(rank, 1), v.size());
    return v[rank - 1];
}

// Adds to what the map already holds, and a repeated key takes the later value. The driver reads
// its facts files first, so a figure it then measures replaces one of the same name.
bool ReadFigures(const std::string &path, Figures *figures) {
    FILE *f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return false;
    char line[1024];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
        // The first space ends the key, so a value may contain spaces but a key may not. A key
        // with nothing after it has lost its trailing space above and is skipped, as are comments
        // and blank lines.
        const size_t space = s.find(' ');
        if (s.empty() || s[0] == '#' || space == std::string::npos) continue;
        (*figures)[s.substr(0, space)] = s.substr(space + 1);
    }
    std::fclose(f);
    return true;
}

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

// Values of 10, 12 and 11 for one key over three runs give minimum 10, median 11, maximum 12 and n
// = 3. A key that some runs lack is summarised from the others, with a smaller n. For text, the
// last run that has it wins.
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
    // Each list was created by a push_back, so none is empty and the iterators below can be
    // dereferenced.
    for (auto &[key, v] : values) {
        Stat &st = stats[key];
        st.min = *std::min_element(v.begin(), v.end());
        st.max = *std::max_element(v.begin(), v.end());
        st.median = Median(v);
        st.n = static_cast<int>(v.size());
    }
    return stats;
}

// With a single run each median is the value itself, so the spread is left out.
void PrintRunReport(std::FILE *out, const Figures &figures) {
    const Stats st = Summarise({figures});
    PrintTable(out, st, 1);
    PrintVerdicts(out, st);
}

void PrintRunsReport(std::FILE *out, const std::vector<Figures> &runs) {
    const Stats st = Summarise(runs);
    PrintTable(out, st, static_cast<int>(runs.size()));
    PrintSpread(out, st);
    PrintVerdicts(out, st);
}

// Returns the process's exit status. The files are all read before anything is printed, so one
// that cannot be opened ends the command with 1 and no report, instead of medians over fewer runs
// than were asked for.
int AggregateRunFiles(const std::vector<std::string> &paths, std::FILE *out) {
    std::vector<Figures> runs;
    for (const std::string &path : paths) {
        Figures f;
        if (!ReadFigures(path, &f)) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 1;
        }
        runs.push_back(f);
    }
    PrintRunsReport(out, runs);
    return 0;
}
