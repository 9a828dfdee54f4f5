#include "log.h"

#include <cstring>

namespace aidl::vendor::tesk::hardware::biometrics::fingerprint {

namespace {

bool needsSpelling(unsigned char c) { return c < 0x20 || c == 0x7F || c == '\\'; }

}  // namespace

Visible::Visible(const char* text) noexcept : Visible(text, std::strlen(text)) {}

Visible::Visible(const char* text, size_t size) noexcept : shown_(text) {
    size_t i = 0;
    while (i < size && !needsSpelling(static_cast<unsigned char>(text[i]))) ++i;
    if (i == size) return;  // no such byte, and the NUL at text[size] ends it
    static const char kHex[] = "0123456789abcdef";
    try {
        spelled_.reserve(size + 16);
        spelled_.assign(text, i);
        for (; i < size; ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (!needsSpelling(c)) {
                spelled_ += static_cast<char>(c);
            } else if (c == '\\') {
                spelled_ += "\\\\";
            } else if (c == 0) {
                spelled_ += "\\0";
            } else {
                spelled_ += {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
            }
        }
        shown_ = spelled_.c_str();
    } catch (...) {
        shown_ = "<not shown: out of memory>";  // a log line must never throw
    }
}

}  // namespace aidl::vendor::tesk::hardware::biometrics::fingerprint
