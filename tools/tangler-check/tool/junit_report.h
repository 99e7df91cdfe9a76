// The report for continuous integration: JUnit XML, the format that GitLab,
// Azure Pipelines, Jenkins and GitHub's test-report actions show as test
// results. One test suite, named after the DLL's file; one test case per
// check, a failure for a FAIL (its message the line's reason), an error for
// the tool's own failure.
#pragma once

#include <string>
#include <vector>

struct ReportCase {
    enum Kind { kPassed, kFailed, kError } kind = kPassed;
    std::string name;     // the check's name, or the step that could not be taken
    std::string message;  // a failure's or an error's reason
    double seconds = 0;
};

struct Report {
    std::string suite;  // the DLL's file name, or "tangler-check" before there is one
    std::vector<ReportCase> cases;
    double seconds = 0;
};

// The report as a well-formed XML 1.0 document, whatever bytes the texts
// hold: UTF-8 that is not valid becomes U+FFFD, characters that XML does
// not allow (control characters but tab and line breaks) become U+FFFD, and
// the rest is escaped.
std::string JunitXml(const Report &report);
