// The benchmark's report on the host: the statistics the driver takes, the
// run files, and the printed report, which must stay what the driver
// printed for the same figures (fixtures/report-*.txt were printed by
// bench_driver.exe under Wine from the run files beside them).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_report.h"

namespace {

const std::string kFixtures = TANGLE_BENCH_FIXTURES;

std::string Fixture(const std::string &name) { return kFixtures + "/" + name; }

std::string FileText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A file of this test's own, removed when the test ends.
class ScratchFile {
public:
    explicit ScratchFile(const std::string &name) : path_(testing::TempDir() + "bench_report_test_" + name) {}
    ~ScratchFile() { std::remove(path_.c_str()); }
    ScratchFile(const ScratchFile &) = delete;
    ScratchFile &operator=(const ScratchFile &) = delete;

    const std::string &Path() const { return path_; }
    void Write(const std::string &bytes) const { std::ofstream(path_, std::ios::binary) << bytes; }

private:
    std::string path_;
};

// What `print` writes to the stream it is given.
template <class Print>
std::string Printed(Print print) {
    std::FILE *out = std::tmpfile();
    if (out == nullptr) return "(no temporary file)";
    print(out);
    std::string text;
    std::rewind(out);
    for (int c; (c = std::fgetc(out)) != EOF;) text.push_back(static_cast<char>(c));
    std::fclose(out);
    return text;
}

Figures RunFile(const std::string &name) {
    Figures figures;
    EXPECT_TRUE(ReadFigures(Fixture(name), &figures)) << name;
    return figures;
}

TEST(Statistics, MedianAndNearestRankPercentile) {
    std::vector<double> oneToTwoHundred;
    for (int i = 200; i >= 1; --i) oneToTwoHundred.push_back(i);
    struct Case {
        const char *what;
        double value;
        double expected;
    };
    const Case cases[] = {
        {"median of an odd count, unsorted", Median({3, 1, 2}), 2},
        {"median of an even count: the mean of the middle two", Median({4, 1, 3, 2}), 2.5},
        {"median of one", Median({7}), 7},
        {"p99 of 200: the 198th", Percentile(oneToTwoHundred, 99), 198},
        {"p99 of one", Percentile({7}, 99), 7},
        {"p0: the smallest", Percentile({5, 9, 1}, 0), 1},
        {"p100: the largest", Percentile({5, 9, 1}, 100), 9},
    };
    for (const Case &c : cases) EXPECT_EQ(c.value, c.expected) << c.what;
    EXPECT_TRUE(std::isnan(Median({}))) << "no values";
    EXPECT_TRUE(std::isnan(Percentile({}, 99))) << "no values";
}

TEST(Summarise, TakesEachFigureOverTheRunsThatHaveIt) {
    const std::vector<Figures> runs = {
        {{"click.ms", "3"}, {"startup.ms", "4"}, {"lib.build", "32-bit"}},
        {{"click.ms", "1"}, {"lib.build", "64-bit"}},
        {{"click.ms", "2"}, {"startup.ms", "6"}},
    };
    const Stats stats = Summarise(runs);

    const Stat &click = stats.at("click.ms");
    EXPECT_EQ(click.n, 3);
    EXPECT_EQ(click.min, 1);
    EXPECT_EQ(click.median, 2);
    EXPECT_EQ(click.max, 3);
    // A figure a run did not record is left out of that run, not taken as 0.
    const Stat &startup = stats.at("startup.ms");
    EXPECT_EQ(startup.n, 2);
    EXPECT_EQ(startup.min, 4);
    EXPECT_EQ(startup.median, 5);
    // A text is the last run's that has it, and no number.
    const Stat &build = stats.at("lib.build");
    EXPECT_EQ(build.text, "64-bit");
    EXPECT_EQ(build.n, 0);
    EXPECT_TRUE(std::isnan(build.median));
}

TEST(FigureFiles, ReadBackWhatWasWrittenAndSkipWhatIsNoFigure) {
    ScratchFile written("written.txt");
    const Figures figures = {{"click.product.median_us", Number(3349.25)},
                             {"machine.wine", "wine-8.0 (Debian 8.0~repack-4) wine64"}};
    ASSERT_TRUE(WriteFigures(written.Path(), figures));
    Figures read;
    ASSERT_TRUE(ReadFigures(written.Path(), &read));
    EXPECT_EQ(read, figures);

    // As Windows writes it (CRLF), with a comment, a blank line, a key
    // without a value, and a key given twice.
    ScratchFile windows("windows.txt");
    windows.Write(
        "# facts\r\nfoot.exe_bytes 34830  \r\n\r\nfoot.dll_bytes\r\nlib.build 32-bit\r\nlib.build 64-bit\r\n");
    Figures facts = {{"startup.runs", "3"}};
    ASSERT_TRUE(ReadFigures(windows.Path(), &facts));
    EXPECT_EQ(facts, (Figures{{"startup.runs", "3"}, {"foot.exe_bytes", "34830"}, {"lib.build", "64-bit"}}));

    Figures untouched = {{"startup.runs", "3"}};
    EXPECT_FALSE(ReadFigures(Fixture("no-such-run.txt"), &untouched));
    EXPECT_EQ(untouched, (Figures{{"startup.runs", "3"}}));
    EXPECT_FALSE(WriteFigures(kFixtures + "/no-such-folder/run.txt", figures));
}

// The report byte for byte: one run as the driver prints it after
// measuring, and several as --aggregate prints them.
TEST(Report, IsWhatTheDriverPrintedForTheSameFigures) {
    struct Case {
        std::vector<std::string> runs;
        const char *expected;
    };
    const Case cases[] = {
        // Medians of three runs, one without the library's figures; the
        // spread; every target met on the medians.
        {{"run-1.txt", "run-2.txt", "run-3.txt"}, "report-runs-1-2-3.txt"},
        // Three targets missed, the memory run's sample not restored.
        {{"run-2.txt"}, "report-run-2.txt"},
        // No figures of the library: its cells "-", its targets not measured.
        {{"run-3.txt"}, "report-run-3.txt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        std::string printed;
        if (c.runs.size() == 1) {
            const Figures figures = RunFile(c.runs[0]);
            printed = Printed([&](std::FILE *out) { PrintRunReport(out, figures); });
        } else {
            std::vector<std::string> paths;
            for (const std::string &run : c.runs) paths.push_back(Fixture(run));
            printed = Printed([&](std::FILE *out) { EXPECT_EQ(AggregateRunFiles(paths, out), 0); });
        }
        EXPECT_EQ(printed, FileText(Fixture(c.expected)));
    }
}

TEST(Report, AggregatePrintsNothingWhenARunFileCannotBeRead) {
    const std::vector<std::string> paths = {Fixture("run-1.txt"), Fixture("no-such-run.txt")};
    int code = 0;
    const std::string printed = Printed([&](std::FILE *out) { code = AggregateRunFiles(paths, out); });
    EXPECT_EQ(code, 1);
    EXPECT_EQ(printed, "");
}

// A program that never showed its dialog leaves no times: the driver's
// median of nothing is NaN, which the run file keeps as "nan". The report
// shows it as "-" and does not count its target as met.
TEST(Report, AMeasurementThatFailedIsShownAndJudgedAsNotMeasured) {
    Figures figures = RunFile("run-1.txt");
    figures.erase("startup.b1.ms");
    figures["startup.ratio_b1"] = Number(NAN);
    figures["click.ratio_b1"] = Number(NAN);
    const std::string printed = Printed([&](std::FILE *out) { PrintRunReport(out, figures); });

    EXPECT_NE(printed.find("1. start-up to visible dialog, ms               145.6            -        137.6         -"
                           "     1.036\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("\n   start-up x B1 - (<= 1.20: not measured)\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("\n   click x B1 - (<= 1.25: not measured)\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("\nSUMMARY: 9 of 11 targets met; "), std::string::npos) << printed;
}

}  // namespace
