// The benchmark's figures and its report: the statistics the driver takes
// of what it measures, the "key value" run files, and the table, the
// spread and the targets printed from one run or the medians of several.
// Plain C++ with no Windows header: the driver (bench_driver.cpp) measures
// under Wine, and this builds and is tested on the host as well
// (tests/bench_report/).
#pragma once

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

// Every figure of a run, by key; text for the few that are not numbers.
using Figures = std::map<std::string, std::string>;

// A figure as the run files keep it: six significant digits.
std::string Number(double v);

// NaN for no values: a figure nothing was measured for, which the report
// shows as "-" and judges as not measured.
double Median(std::vector<double> v);
// Nearest-rank percentile; NaN for no values.
double Percentile(std::vector<double> v, double p);

// Adds the "key value" lines of the file to `figures` (a later line of a
// key replaces an earlier one); blank lines, lines without a value and
// "#" lines are skipped. False when the file cannot be opened.
bool ReadFigures(const std::string &path, Figures *figures);
// The figures as "key value" lines, which ReadFigures reads back; says on
// stderr when the file cannot be written.
bool WriteFigures(const std::string &path, const Figures &figures);

// One figure over the runs: min, median and max of the runs that have it
// as a number (n of them), or the text of the last run that has it as text.
struct Stat {
    double min = NAN, median = NAN, max = NAN;
    std::string text;  // for the values that are not numbers
    int n = 0;
};
using Stats = std::map<std::string, Stat>;

Stats Summarise(const std::vector<Figures> &runs);

// The report of one run: the table, the checks and the targets.
void PrintRunReport(std::FILE *out, const Figures &figures);
// The report of several runs: the table of their medians, the spread of
// every figure, and the targets judged on the medians.
void PrintRunsReport(std::FILE *out, const std::vector<Figures> &runs);
// PrintRunsReport of the run files; 1, with nothing printed to `out`, when
// one of them cannot be read (stderr names it).
int AggregateRunFiles(const std::vector<std::string> &paths, std::FILE *out);
