// An independent reading of UTF-8 for the tests: each maximal subpart of an ill-formed sequence
// becomes U+FFFD, as Unicode (section 3.9) and Python's bytes.decode("utf-8", "replace") do.
// Written by code-point arithmetic rather than the library's tables, on purpose.
#pragma once

#include <cstdint>
#include <string>

inline std::string Utf8Replaced(const std::string& in) {
    static const char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    size_t i = 0;
    while (i < in.size()) {
        const auto c = static_cast<unsigned char>(in[i]);
        int need = 0;
        uint32_t cp = 0, min = 0;
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            need = 1, cp = c & 0x1F, min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2, cp = c & 0x0F, min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3, cp = c & 0x07, min = 0x10000;
        } else {
            out += kReplacement;
            ++i;
            continue;
        }
        size_t j = i + 1;
        int got = 0;
        for (; got < need && j < in.size(); ++got, ++j) {
            const auto b = static_cast<unsigned char>(in[j]);
            if ((b & 0xC0) != 0x80) break;
            // The prefix so far must still lead to some valid code point.
            const uint32_t next = (cp << 6) | (b & 0x3F);
            const int rest = 6 * (need - got - 1);
            const uint32_t lo = next << rest, hi = lo | ((1u << rest) - 1);
            if (hi < min || lo > 0x10FFFF || (lo >= 0xD800 && hi <= 0xDFFF)) break;
            cp = next;
        }
        if (got == need) {
            out.append(in, i, j - i);
        } else {
            out += kReplacement;
        }
        i = j;
    }
    return out;
}

inline bool IsValidUtf8(const std::string& s) { return Utf8Replaced(s) == s; }
