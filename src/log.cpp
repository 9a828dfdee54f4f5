#include "log.h"

#include <cstdarg>
#include <cstring>

#include "thread_end.h"
#include "thread_state.h"

namespace aidl::vendor::tesk::hardware::biometrics::fingerprint {

namespace {

// Counts this thread into the logger for the duration of one line, also when the line unwinds,
// or when the thread ends in the logger without unwinding (atEnd_ counts it out).
class InLogger {
  public:
    explicit InLogger(detail::ThreadState& state) : state_(state), atEnd_(state, nullptr) {
        ++state_.logDepth;
    }
    ~InLogger() { --state_.logDepth; }
    InLogger(const InLogger&) = delete;
    InLogger& operator=(const InLogger&) = delete;

  private:
    detail::ThreadState& state_;
    const detail::AtThreadEnd atEnd_;
};

}  // namespace

namespace {

// Writes the line unless this thread is already `deepest` lines deep into the host's logger.
void writeLine(unsigned deepest, int priority, const char* format, va_list args) {
    detail::ThreadState& state = detail::threadState();
    if (state.logDepth > deepest) return;
    const InLogger inLogger(state);
    // A logger's exception is dropped with its line.
    detail::takeException([&] { __android_log_vprint(priority, FPA_LOG_TAG, format, args); });
}

}  // namespace

void logLine(int priority, const char* format, ...) {
    va_list args;
    va_start(args, format);
    writeLine(0, priority, format, args);
    va_end(args);
}

void logRefusal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    writeLine(1, ANDROID_LOG_ERROR, format, args);
    va_end(args);
}

void Visible::show(const char* text, size_t size) noexcept {
    shown_ = text;  // NUL-terminated at text[size]
    if (needsSpelling(text, size)) spell(text, size);
}

void Visible::spell(const char* text, size_t size) noexcept {
    static const char kHex[] = "0123456789abcdef";
    try {
        spelled_ = std::make_unique<std::string>();
        std::string& spelled = *spelled_;
        spelled.reserve(size + 16);
        for (size_t i = 0; i < size; ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c == '\\') {
                spelled += "\\\\";
            } else if (c == 0) {
                spelled += "\\0";
            } else if (byteNeedsSpelling(text[i])) {
                spelled += {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
            } else {
                spelled += static_cast<char>(c);
            }
        }
        shown_ = spelled.c_str();
    } catch (...) {
        shown_ = "<not shown: out of memory>";  // a log line must never throw
    }
}

}  // namespace aidl::vendor::tesk::hardware::biometrics::fingerprint
