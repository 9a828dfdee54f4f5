#include "log.h"

#include <cstring>

namespace aidl::vendor::tesk::hardware::biometrics::fingerprint {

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
