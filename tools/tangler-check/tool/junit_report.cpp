#include "junit_report.h"

#include <cstdint>
#include <cstdio>

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// The code point of the UTF-8 sequence at `at`, and its length in `length`;
// -1 for a byte that starts no valid sequence (overlong forms, surrogates
// and values beyond U+10FFFF included).
long Decode(const std::string &text, std::size_t at, std::size_t &length) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(at);
    length = 1;
    if (first < 0x80) return first;
    std::size_t n;
    long point, least;
    if ((first & 0xE0) == 0xC0) {
        n = 2, point = first & 0x1F, least = 0x80;
    } else if ((first & 0xF0) == 0xE0) {
        n = 3, point = first & 0x0F, least = 0x800;
    } else if ((first & 0xF8) == 0xF0) {
        n = 4, point = first & 0x07, least = 0x10000;
    } else {
        return -1;
    }
    if (at + n > text.size()) return -1;
    for (std::size_t i = 1; i < n; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return -1;
        point = (point << 6) | (byte(at + i) & 0x3F);
    }
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return -1;
    length = n;
    return point;
}

// XML 1.0's Char production.
bool XmlAllows(long point) {
    return point == 0x9 || point == 0xA || point == 0xD || (point >= 0x20 && point <= 0xD7FF) ||
           (point >= 0xE000 && point <= 0xFFFD) || (point >= 0x10000 && point <= 0x10FFFF);
}

// Text for an attribute's value, in double quotes.
std::string Escaped(const std::string &text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 1;
        const long point = Decode(text, at, length);
        if (point < 0 || !XmlAllows(point)) {
            out += kReplacement;
        } else {
            switch (point) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            // Line breaks and tabs would be normalised to spaces inside an
            // attribute: kept as references.
            case '\n':
                out += "&#10;";
                break;
            case '\r':
                out += "&#13;";
                break;
            case '\t':
                out += "&#9;";
                break;
            default:
                out.append(text, at, length);
            }
        }
        at += length;
    }
    return out;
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
