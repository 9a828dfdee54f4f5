// Every line the library logs goes through here, under one tag, and through logLine, which
// treats the host's liblog logger as the callback it is: a line never throws, and the logger
// running for one of the library's lines gets no line of what it calls in turn.
#pragma once

#include <android/log.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#define FPA_LOG_TAG "FingerprintAnalysis"
// A line's arguments are built only when liblog would write it: the same check, with the same
// default, that its print path makes.
#define FPA_LOG_AT(priority, write, ...)                                                 \
    do {                                                                                 \
        if (__android_log_is_loggable(priority, FPA_LOG_TAG, ANDROID_LOG_VERBOSE)) {     \
            ::aidl::vendor::tesk::hardware::biometrics::fingerprint::write(__VA_ARGS__); \
        }                                                                                \
    } while (0)
#define FPA_LOGD(...) FPA_LOG_AT(ANDROID_LOG_DEBUG, logLine, ANDROID_LOG_DEBUG, __VA_ARGS__)
#define FPA_LOGW(...) FPA_LOG_AT(ANDROID_LOG_WARN, logLine, ANDROID_LOG_WARN, __VA_ARGS__)
#define FPA_LOGE(...) FPA_LOG_AT(ANDROID_LOG_ERROR, logLine, ANDROID_LOG_ERROR, __VA_ARGS__)
#define FPA_LOG_REFUSAL(...) FPA_LOG_AT(ANDROID_LOG_ERROR, logRefusal, __VA_ARGS__)

namespace aidl::vendor::tesk::hardware::biometrics::fingerprint {

// Writes one line under the library's tag, unless this thread is inside the host's logger for
// another of the library's lines: what the logger calls then runs without lines of its own, so
// no logger can recurse through the library. What the logger throws stays here; only the
// thread's own end (pthread_exit) passes.
void logLine(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));
// An ERROR line of a call refused ("..., call ignored"), which reaches the logger also when the
// logger made the call: one level deeper than other lines, and no more.
void logRefusal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A name, key or message as a log line shows it: every byte as stored, a control byte, DEL and
// the backslash spelled out (\0, \x0a, \x7f, \\), so that no text hides bytes behind a NUL or
// forges a line. Text without such bytes, the usual case, is passed through without a copy.
class Visible {
  public:
    explicit Visible(const std::string& text) noexcept { show(text.data(), text.size()); }
    explicit Visible(const char* text) noexcept { show(text, std::strlen(text)); }
    Visible(const Visible&) = delete;
    Visible& operator=(const Visible&) = delete;

    const char* c_str() const noexcept { return shown_; }

  private:
    static bool byteNeedsSpelling(char byte) noexcept {
        const auto c = static_cast<unsigned char>(byte);
        return c < 0x20 || c == 0x7F || c == '\\';
    }
    // Whether any byte is below 0x20, DEL or a backslash. Names are short, and only a line that
    // is written shows one.
    static bool needsSpelling(const char* p, size_t size) noexcept {
        for (size_t i = 0; i < size; ++i) {
            if (byteNeedsSpelling(p[i])) return true;
        }
        return false;
    }
    void show(const char* text, size_t size) noexcept;
    void spell(const char* text, size_t size) noexcept;

    std::unique_ptr<std::string> spelled_;  // only for text that needs it
    const char* shown_ = nullptr;
};

}  // namespace aidl::vendor::tesk::hardware::biometrics::fingerprint
