// Captures every line the library logs. The test executable defines __android_log_vprint (and
// __android_log_print) itself, so the library's calls bind here instead of in liblog.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "log_lines.h"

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
