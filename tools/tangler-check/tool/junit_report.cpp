#include "junit_report.h"

#include <cstdio>

#include "utf8.h"

namespace {

// XML 1.0's Char production.
bool XmlAllows(long point) {
    return point == 0x9 || point == 0xA || point == 0xD || (point >= 0x20 && point <= 0xD7FF) ||
           (point >= 0xE000 && point <= 0xFFFD) || (point >= 0x10000 && point <= 0x10FFFF);
}

// Text for an attribute's value, in double quotes. UTF-8 that is not
// valid became U+FFFD on its way to UTF-16 (utf8.h).
std::string Escaped(const std::string &text) {
    const std::wstring wide = Wide(text);
    std::wstring out;
    for (std::size_t at = 0; at < wide.size(); ++at) {
        long point = wide[at];
        std::size_t units = 1;
        if (point >= 0xD800 && point <= 0xDBFF && at + 1 < wide.size() && wide[at + 1] >= 0xDC00 &&
            wide[at + 1] <= 0xDFFF) {
            point = 0x10000 + ((point - 0xD800) << 10) + (wide[at + 1] - 0xDC00);
            units = 2;
        }
        if (!XmlAllows(point)) {
            out += L'\uFFFD';
        } else {
            switch (point) {
            case '&':
                out += L"&amp;";
                break;
            case '<':
                out += L"&lt;";
                break;
            case '>':
                out += L"&gt;";
                break;
            case '"':
                out += L"&quot;";
                break;
            // Line breaks and tabs would be normalised to spaces inside an
            // attribute: kept as references.
            case '\n':
                out += L"&#10;";
                break;
            case '\r':
                out += L"&#13;";
                break;
            case '\t':
                out += L"&#9;";
                break;
            default:
                out.append(wide, at, units);
            }
        }
        at += units - 1;
    }
    return Utf8(out);
}

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

}  // namespace

std::string JunitXml(const Report &report) {
    unsigned long failures = 0, errors = 0;
    for (const ReportCase &c : report.cases) {
        failures += c.kind == ReportCase::kFailed;
        errors += c.kind == ReportCase::kError;
    }
    const std::string suite = Escaped(report.suite);
    // Viewers that read a class name as package.class would split the
    // file's extension off.
    std::string className = report.suite;
    for (char &c : className)
        if (c == '.') c = '_';
    className = "tangler-check." + Escaped(className);
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const std::string counts = "tests=\"" + std::to_string(report.cases.size()) + "\" failures=\"" +
                               std::to_string(failures) + "\" errors=\"" + std::to_string(errors) +
                               "\" skipped=\"0\" time=\"" + Seconds(report.seconds) + "\"";
    xml += "<testsuites name=\"tangler-check\" " + counts + ">\n";
    xml += "  <testsuite name=\"" + suite + "\" " + counts + ">\n";
    for (const ReportCase &c : report.cases) {
        xml += "    <testcase classname=\"" + className + "\" name=\"" + Escaped(c.name) + "\" time=\"" +
               Seconds(c.seconds) + "\"";
        if (c.kind == ReportCase::kPassed) {
            xml += "/>\n";
            continue;
        }
        const char *element = c.kind == ReportCase::kFailed ? "failure" : "error";
        // The reason twice: the message is what GitLab and Azure show, the
        // text what Jenkins shows as the details.
        const std::string message = Escaped(c.message);
        xml += ">\n      <" + std::string(element) + " message=\"" + message + "\" type=\"" +
               (c.kind == ReportCase::kFailed ? "FAIL" : "tangler-check") + "\">" + message + "</" + element +
               ">\n    </testcase>\n";
    }
    xml += "  </testsuite>\n</testsuites>\n";
    return xml;
}
