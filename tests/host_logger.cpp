#include "host_logger.h"

#include <android/log.h>

#include <mutex>
#include <utility>

namespace {

std::mutex gMutex;
std::vector<LogLine> gLines;
std::function<void(const LogLine&)> gHook;  // set by one test at a time, before it logs

void Record(int priority, const char* tag, const char* message) {
    LogLine line{priority, tag ? tag : "", message ? message : ""};
    if (line.tag != "FingerprintAnalysis") return;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gLines.push_back(line);
    }
    if (gHook) gHook(line);
}

// The platform's liblog hands a logger one message struct; Debian's (an earlier version of
// the same sources) the metadata and the text apart.
#if defined(__ANDROID__)
void Logger(const __android_log_message* message) {
    Record(message->priority, message->tag, message->message);
}
#else
void Logger(const __android_logger_data* data, const char* message) {
    Record(data->priority, data->tag, message);
}
#endif

}  // namespace

namespace hostlogger {

// The logger is set once: a logger that threw, or ended its thread, leaves Debian's liblog with
// its logger lock read-held (it unwinds through liblog's C-style locking), which a later
// __android_log_set_logger waits for. Tests change the hook instead.
void Install(std::function<void(const LogLine&)> hook) {
    gHook = std::move(hook);
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    static const bool installed = [] {
        __android_log_set_logger(Logger);
        return true;
    }();
    (void)installed;
}

std::vector<LogLine> Lines() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gLines;
}

void Clear() {
    std::lock_guard<std::mutex> lock(gMutex);
    gLines.clear();
}

}  // namespace hostlogger
