// The library's log lines as the tests spell them: one helper each, so that a change of a text
// is one edit on the test side.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

struct LogLine {
    int priority;
    std::string tag;
    std::string text;

    bool operator==(const LogLine& o) const {
        return priority == o.priority && tag == o.tag && text == o.text;
    }
};

using LogLines = std::vector<LogLine>;

void PrintTo(const LogLine& line, std::ostream* os);

// Shorthands for expected lines under the library's tag.
LogLine Debug(const std::string& text);
LogLine Warn(const std::string& text);
LogLine Error(const std::string& text);

// The library's lines, one helper each, so that a change of a text is one edit on the test side.
// Names, keys and messages go in as stored; the lines show every byte, control bytes, DEL and
// the backslash spelled out (\0, \x0a, \x7f, \\).
LogLine EntryLine(const std::string& name, size_t count);    // reportData's first line
LogLine ToJsonLine(const std::string& name, size_t length);  // toJson's
LogLine DeliveryLine(size_t length);                         // before the sink is called
LogLine UnknownEventLine(const std::string& name);           // not in the rule table
LogLine FirstKeyLine(const std::string& name, const std::string& key, const std::string& begin);
LogLine LastKeyLine(const std::string& name, const std::string& key, const std::string& over);
LogLine OnePointLine(const std::string& name, const std::string& key);
LogLine OverflowLine(const std::string& name);  // addData past 200 points
LogLine SetReportCbLine();
LogLine ReportEventLine(const std::string& name);  // reportEventData's first line
LogLine NoDeferredDataLine(const std::string& name);
LogLine UnknownLimitLine(const std::string& name);  // the 65th unknown name
LogLine NullArgumentLine(const std::string& function);
LogLine ReentryLine(const std::string& function);
LogLine ExceptionLine(const std::string& function, const std::string& what);
LogLine OwnReportLine(const std::string& function);  // a report of a record under its own report
LogLine LogSinkLine(const std::string& function);    // a by-name call from the host's logger
LogLine LostPointsLine(const std::string& name, size_t count);  // added during the report, lost
