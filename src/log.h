// Every line the library logs goes through here, under one tag, and through logLine, which
// treats the host's liblog logger as the callback it is: a line never throws, and the logger
// running for one of the library's lines gets no line of what it calls in turn.
#pragma once

#include <android/log.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include "neon.h"
#endif

#define FPA_LOG_TAG "FingerprintAnalysis"
#define FPA_LOGD(...) \
    ::aidl::vendor::tesk::hardware::biometrics::fingerprint::logLine(ANDROID_LOG_DEBUG, __VA_ARGS__)
#define FPA_LOGW(...) \
    ::aidl::vendor::tesk::hardware::biometrics::fingerprint::logLine(ANDROID_LOG_WARN, __VA_ARGS__)
#define FPA_LOGE(...) \
    ::aidl::vendor::tesk::hardware::biometrics::fingerprint::logLine(ANDROID_LOG_ERROR, __VA_ARGS__)
#define FPA_LOG_REFUSAL(...) \
    ::aidl::vendor::tesk::hardware::biometrics::fingerprint::logRefusal(__VA_ARGS__)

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
    // Whether any byte is below 0x20, DEL or a backslash; a block a step, since every report
    // logs its name.
    static bool needsSpelling(const char* p, size_t size) noexcept {
        if (size < kBlock) {
            for (size_t i = 0; i < size; ++i) {
                if (byteNeedsSpelling(p[i])) return true;
            }
            return false;
        }
        // Whole blocks, the last one overlapping its predecessor.
        for (size_t i = 0;; i += kBlock) {
            if (i > size - kBlock) i = size - kBlock;
            if (blockNeedsSpelling(p + i)) return true;
            if (i == size - kBlock) return false;
        }
    }
#if defined(__SSE2__)
    static constexpr size_t kBlock = 16;
    static bool blockNeedsSpelling(const char* p) noexcept {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
        const __m128i del = _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F));
        const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
        return _mm_movemask_epi8(_mm_or_si128(control, _mm_or_si128(del, backslash))) != 0;
    }
#elif defined(__ARM_NEON)
    static constexpr size_t kBlock = 16;
    static bool blockNeedsSpelling(const char* p) noexcept {
        const uint8x16_t v = vld1q_u8(reinterpret_cast<const uint8_t*>(p));
        const uint8x16_t control = vcltq_u8(v, vdupq_n_u8(0x20));
        const uint8x16_t del = vceqq_u8(v, vdupq_n_u8(0x7F));
        const uint8x16_t backslash = vceqq_u8(v, vdupq_n_u8('\\'));
        return neon::any(vorrq_u8(control, vorrq_u8(del, backslash)));
    }
#else
    static constexpr size_t kBlock = 1;  // elsewhere a byte a step
    static bool blockNeedsSpelling(const char* p) noexcept { return byteNeedsSpelling(*p); }
#endif
    // Out of line, once: every log line of a name would otherwise carry its own copy of the scan.
    void show(const char* text, size_t size) noexcept;
    void spell(const char* text, size_t size) noexcept;

    std::unique_ptr<std::string> spelled_;  // only for text that needs it
    const char* shown_ = nullptr;
};

}  // namespace aidl::vendor::tesk::hardware::biometrics::fingerprint
