/*
 * Builds the log lines that tests expect, as complete LogLine values to compare with captured
 * ones. Each message helper joins fixed wording with its arguments and passes the text to Debug,
 * Warn or Error, which set the priority and the shared tag. Event names, point keys and exception
 * messages go through Shown first, so unprintable bytes appear as escapes. The helpers keep no
 * state and can be called in any order.
 */
#include "log_lines.h"

#include <android/log.h>

#include <cstdio>

// Googletest finds this by argument-dependent lookup and prints it when a comparison fails; the
// priority appears as its number, and the text is not escaped a second time.
void PrintTo(const LogLine& line, std::ostream* os) {
    *os << "{" << line.priority << ", \"" << line.tag << "\", \"" << line.text << "\"}";
}

LogLine Debug(const std::string& text) { return {ANDROID_LOG_DEBUG, "FingerprintAnalysis", text}; }
LogLine Warn(const std::string& text) { return {ANDROID_LOG_WARN, "FingerprintAnalysis", text}; }
LogLine Error(const std::string& text) { return {ANDROID_LOG_ERROR, "FingerprintAnalysis", text}; }

namespace {
// Every byte as stored; control bytes, DEL and the backslash spelled out.
std::string Shown(const std::string& s) {
    std::string out;
    for (const char c : s) {
        // Where char is signed, bytes from 0x80 up would be negative, pass the `< 0x20` test and
        // be escaped; the cast lets UTF-8 through unchanged.
        const auto byte = static_cast<unsigned char>(c);
        char spelled[8];
        // Must precede the control-byte range, which would otherwise spell a zero byte as \x00.
        if (byte == 0) {
            out += "\\0";
        } else if (byte == '\\') {
            // Doubling keeps a stored backslash followed by 0 distinct from a real zero byte: the
            // first gives \\0, the second \0.
            out += "\\\\";
        } else if (byte < 0x20 || byte == 0x7F) {
            // Two digits at least, so a newline becomes \x0a: four characters and the terminator,
            // within the eight of the buffer.
            snprintf(spelled, sizeof spelled, "\\x%02x", byte);
            out += spelled;
        } else {
            out += c;
        }
    }
    return out;
}
}  // namespace

LogLine EntryLine(const std::string& name, size_t count) {
    return Debug("reportData eventName: " + Shown(name) + ", data count: " + std::to_string(count));
}
LogLine ToJsonLine(const std::string& name, size_t length) {
    return Debug("toJson event: " + Shown(name) + ", json length: " + std::to_string(length));
}
// Carries no event name, so deliveries of equal length give equal lines.
LogLine DeliveryLine(size_t length) {
    return Debug("reportData via sReportCb, json length: " + std::to_string(length));
}
LogLine UnknownEventLine(const std::string& name) {
    return Error("eventName [" + Shown(name) + "] not found in rule map, skip report");
}
// Only `name` and `key` are escaped; `begin` is inserted as given.
LogLine FirstKeyLine(const std::string& name, const std::string& key, const std::string& begin) {
    return Error("rule [" + Shown(name) + "] first addData key is [" + Shown(key) +
                 "], expected begin [" + begin + "]");
}
LogLine LastKeyLine(const std::string& name, const std::string& key, const std::string& over) {
    return Error("rule [" + Shown(name) + "] last addData key is [" + Shown(key) +
                 "], expected over [" + over + "]");
}
LogLine OnePointLine(const std::string& name, const std::string& key) {
    return Warn("rule [" + Shown(name) + "] only one addData [" + Shown(key) +
                "], begin and over are the same event");
}
// The 200 is literal text here, so a changed limit in the library's message needs an edit here
// too.
LogLine OverflowLine(const std::string& name) {
    return Error("addData event: " + Shown(name) + " data exceeds limit 200, drop oldest");
}
LogLine SetReportCbLine() { return Debug("setReportCb"); }
LogLine ReportEventLine(const std::string& name) {
    return Debug("reportEventData event: " + Shown(name));
}
LogLine NoDeferredDataLine(const std::string& name) {
    return Error("reportEventData event: " + Shown(name) + ", no deferred data found");
}
LogLine UnknownLimitLine(const std::string& name) {
    return Error("addDataToEvent event: " + Shown(name) +
                 " not in rule map, unknown event limit 64 reached, drop point");
}
LogLine NullArgumentLine(const std::string& function) {
    return Error(function + ": null argument, call ignored");
}
LogLine ReentryLine(const std::string& function) {
    return Error(function + ": called from a callback during a deferred report, call ignored");
}
LogLine ExceptionLine(const std::string& function, const std::string& what) {
    return Error(function + ": exception: " + Shown(what) + ", call ignored");
}
LogLine OwnReportLine(const std::string& function) {
    return Error(function + ": called during the same event's report, call ignored");
}
LogLine LogSinkLine(const std::string& function) {
    return Error(function +
                 ": called from the log sink during one of the library's lines, call "
                 "ignored");
}
LogLine LostPointsLine(const std::string& name, size_t count) {
    return Error("reportData event: " + Shown(name) + ", " + std::to_string(count) +
                 " points added during the report lost");
}
