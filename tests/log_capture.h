// Captures every line the library logs. The test executable defines __android_log_print itself,
// so the library's calls bind here instead of in liblog.
#pragma once

#include <gtest/gtest.h>

#include <functional>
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

namespace logcapture {
std::vector<LogLine> Lines();
void Clear();
// Plays a host's log sink: called on the logging thread with every line, after it is recorded.
void SetHostSink(std::function<void(const LogLine&)> sink);
}  // namespace logcapture

// Resets the library's process-wide state and the captured lines around every test.
class LibraryTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::vector<LogLine> Lines() const { return logcapture::Lines(); }
    void ClearLog() const { logcapture::Clear(); }
    // The normal course logs at DEBUG only.
    void ExpectNoWarningsOrErrors() const;
};
