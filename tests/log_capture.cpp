#include "log_capture.h"

#include <android/log.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <mutex>
#include <utility>

#include "alloc_hook.h"

namespace {
std::mutex gMutex;
std::vector<LogLine> gLines;
std::function<void(const LogLine&)> gHostSink;  // set by one test at a time, never concurrently
}  // namespace

extern "C" __attribute__((visibility("default"))) int __android_log_vprint(int prio,
                                                                           const char* tag,
                                                                           const char* fmt,
                                                                           va_list args) {
    const allochook::Uncounted bookkeeping;
    va_list copy;
    va_copy(copy, args);
    const int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) vsnprintf(text.data(), text.size() + 1, fmt, args);
    LogLine line{prio, tag ? tag : "", text};
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gLines.push_back(line);
    }
    if (gHostSink) gHostSink(line);
    return n;
}

extern "C" __attribute__((visibility("default"))) int __android_log_print(int prio, const char* tag,
                                                                          const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int n = __android_log_vprint(prio, tag, fmt, args);
    va_end(args);
    return n;
}

namespace logcapture {
std::vector<LogLine> Lines() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gLines;
}
void Clear() {
    std::lock_guard<std::mutex> lock(gMutex);
    std::vector<LogLine>().swap(gLines);  // its room too, so that heap measurements see none
}
void SetHostSink(std::function<void(const LogLine&)> sink) { gHostSink = std::move(sink); }
}  // namespace logcapture

// The library asks liblog whether a line is loggable before it builds one, as liblog's own
// print path would: every level is, as on a device without a log property set.
void LibraryTest::SetUp() {
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    logcapture::Clear();
}

void LibraryTest::TearDown() {
    logcapture::SetHostSink(nullptr);
    logcapture::Clear();
}

void LibraryTest::ExpectNoWarningsOrErrors() const {
    for (const LogLine& line : Lines()) {
        EXPECT_EQ(line.priority, ANDROID_LOG_DEBUG) << line.text;
    }
}
