// Every line the library logs goes through here, under one tag. Each macro is a void
// expression, so no caller can come to depend on liblog's return value.
#pragma once

#include <android/log.h>

#include <string>

#define FPA_LOG_TAG "FingerprintAnalysis"
#define FPA_LOGD(...) ((void)__android_log_print(ANDROID_LOG_DEBUG, FPA_LOG_TAG, __VA_ARGS__))
#define FPA_LOGW(...) ((void)__android_log_print(ANDROID_LOG_WARN, FPA_LOG_TAG, __VA_ARGS__))
#define FPA_LOGE(...) ((void)__android_log_print(ANDROID_LOG_ERROR, FPA_LOG_TAG, __VA_ARGS__))

namespace aidl::vendor::tesk::hardware::biometrics::fingerprint {

// A name, key or message as a log line shows it: every byte as stored, a control byte, DEL and
// the backslash spelled out (\0, \x0a, \x7f, \\), so that no text hides bytes behind a NUL or
// forges a line. Text without such bytes, the usual case, is passed through without a copy.
class Visible {
  public:
    explicit Visible(const std::string& text) noexcept : Visible(text.data(), text.size()) {}
    explicit Visible(const char* text) noexcept;  // NUL-terminated
    Visible(const char* text, size_t size) noexcept;
    Visible(const Visible&) = delete;
    Visible& operator=(const Visible&) = delete;

    const char* c_str() const noexcept { return shown_; }

  private:
    std::string spelled_;
    const char* shown_;
};

}  // namespace aidl::vendor::tesk::hardware::biometrics::fingerprint
