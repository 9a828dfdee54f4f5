// Building blocks of the JSON writer: which bytes need escaping, eight at a time, and decimal
// digits, written into a buffer that the caller has sized for the text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::json {

// Escape for each byte: 0 = copy as is, 'u' = \u00XX, otherwise the letter after the backslash.
// Every byte below 0x20 is escaped so that a conforming JSON parser accepts the text.
// clang-format off
constexpr char kEscape[256] = {
    'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'b', 't', 'n', 'u', 'f', 'r', 'u', 'u',  // 0x00
    'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u',  // 0x10
    0,   0,   '"', 0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    // 0x20
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    // 0x30
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    // 0x40
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   '\\', 0,  0,   0,    // 0x50
};
// clang-format on

constexpr char kHexDigits[] = "0123456789ABCDEF";

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

// Bit 7 of each byte of the result is set where the byte of w is 0x00 (exact per byte: the
// sums never carry into the next byte).
constexpr uint64_t zeroBytes(uint64_t w) { return ~(((w & kLow7) + kLow7) | w) & kHighs; }

// Flags (bit 7 of each byte) for bytes below 0x20.
constexpr uint64_t controlBytes(uint64_t w) { return ~(((w & kLow7) + kOnes * 0x60) | w) & kHighs; }

// Flags for the bytes of w that need an escape.
constexpr uint64_t escapeBytes(uint64_t w) {
    return controlBytes(w) | zeroBytes(w ^ (kOnes * '"')) | zeroBytes(w ^ (kOnes * '\\'));
}

// The word tests agree with the table for every byte in every position, and flag nothing else.
constexpr bool wordTestsMatchTable() {
    for (uint64_t c = 0; c < 256; ++c) {
        for (int shift = 0; shift < 64; shift += 8) {
            const uint64_t w = ((kOnes * 'a') & ~(uint64_t{0xFF} << shift)) | (c << shift);
            const uint64_t own = uint64_t{0x80} << shift;
            const bool escaped = (escapeBytes(w) & own) != 0;
            if (escaped != (kEscape[c] != 0) || (escapeBytes(w) & ~own) != 0) return false;
            const bool control = (controlBytes(w) & own) != 0;
            if (control != (c < 0x20)) return false;
        }
    }
    return true;
}
static_assert(wordTestsMatchTable());

// Text is scanned eight bytes at a time; where the machine is not little-endian the byte
// order of a word would not match the text, so the plain byte loop serves alone.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr size_t kWord = 8;
#else
constexpr size_t kWord = SIZE_MAX;
#endif

inline uint64_t loadWord(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

inline char* putEscape(char* out, unsigned char c) {
    *out++ = '\\';
    *out++ = kEscape[c];
    if (kEscape[c] == 'u') {
        *out++ = '0';
        *out++ = '0';
        *out++ = kHexDigits[c >> 4];
        *out++ = kHexDigits[c & 0xF];
    }
    return out;
}

// Writes [p, end) escaped at out, which has room for the escaped bytes; returns the end. Each word
// is stored whole before its escape is found: the bytes after the escape are overwritten next, and
// the store stays inside the room of the at least eight bytes left.
inline char* putEscaped(char* out, const char* p, const char* end) {
    const char* begin = p;
    while (static_cast<size_t>(end - p) >= kWord) {
        const uint64_t w = loadWord(p);
        std::memcpy(out, &w, sizeof w);
        const uint64_t flags = escapeBytes(w);
        if (flags == 0) {
            p += kWord;
            out += kWord;
            continue;
        }
        const size_t plain = static_cast<size_t>(__builtin_ctzll(flags)) >> 3;
        p += plain;
        out = putEscape(out + plain, static_cast<unsigned char>(*p++));
    }
    // The tail, read as the string's last word: when all eight bytes are plain, the ones before
    // p were copied as they are, so one store rewrites them and finishes the string.
    const size_t left = static_cast<size_t>(end - p);
    if (left > 0 && static_cast<size_t>(end - begin) >= kWord) {
        const uint64_t w = loadWord(end - kWord);
        if (escapeBytes(w) == 0) {
            std::memcpy(out - (kWord - left), &w, sizeof w);
            return out + left;
        }
    }
    for (; p < end; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (kEscape[c] == 0) {
            *out++ = static_cast<char>(c);
        } else {
            out = putEscape(out, c);
        }
    }
    return out;
}

inline size_t decimalDigits(uint64_t v) {
    static constexpr uint64_t kPow10[] = {1ULL,
                                          10ULL,
                                          100ULL,
                                          1000ULL,
                                          10000ULL,
                                          100000ULL,
                                          1000000ULL,
                                          10000000ULL,
                                          100000000ULL,
                                          1000000000ULL,
                                          10000000000ULL,
                                          100000000000ULL,
                                          1000000000000ULL,
                                          10000000000000ULL,
                                          100000000000000ULL,
                                          1000000000000000ULL,
                                          10000000000000000ULL,
                                          100000000000000000ULL,
                                          1000000000000000000ULL,
                                          10000000000000000000ULL};
    v |= 1;
    const size_t guess = ((64 - __builtin_clzll(v)) * 1233) >> 12;  // bits * log10(2)
    return guess - (v < kPow10[guess]) + 1;
}

template <size_t N>
inline char* put(char* out, const char (&literal)[N]) {
    std::memcpy(out, literal, N - 1);
    return out + N - 1;
}

// "00" to "99", so that digits are written two at a time.
constexpr std::array<char, 200> kDigitPairs = [] {
    std::array<char, 200> pairs{};
    for (size_t i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

// Writes exactly eight digits of v (below 10^8), leading zeros included.
inline void putEightDigits(char* out, uint32_t v) {
    const uint32_t high = v / 10000, low = v % 10000;
    std::memcpy(out, &kDigitPairs[(high / 100) * 2], 2);
    std::memcpy(out + 2, &kDigitPairs[(high % 100) * 2], 2);
    std::memcpy(out + 4, &kDigitPairs[(low / 100) * 2], 2);
    std::memcpy(out + 6, &kDigitPairs[(low % 100) * 2], 2);
}

// Writes the `digits` decimal digits of v (below 10^8) backwards from out + digits.
inline void putSmallDigits(char* out, uint32_t v, size_t digits) {
    char* p = out + digits;
    while (v >= 100) {
        p -= 2;
        std::memcpy(p, &kDigitPairs[(v % 100) * 2], 2);
        v /= 100;
    }
    if (v >= 10) {
        std::memcpy(p - 2, &kDigitPairs[v * 2], 2);
    } else {
        p[-1] = static_cast<char>('0' + v);
    }
}

// Writes the `digits` decimal digits of v at out; returns the end. Splits into eight-digit
// pieces so that the work is 32-bit and the pieces do not wait on each other.
inline char* putDigits(char* out, uint64_t v, size_t digits) {
    char* end = out + digits;
    if (v < 100000000) {
        putSmallDigits(out, static_cast<uint32_t>(v), digits);
        return end;
    }
    putEightDigits(end - 8, static_cast<uint32_t>(v % 100000000));
    v /= 100000000;
    if (v < 100000000) {
        putSmallDigits(out, static_cast<uint32_t>(v), digits - 8);
        return end;
    }
    putEightDigits(end - 16, static_cast<uint32_t>(v % 100000000));
    putSmallDigits(out, static_cast<uint32_t>(v / 100000000), digits - 16);
    return end;
}

// Writes std::to_string's form of v at out, which has room for it; returns the end.
inline char* putDecimal(char* out, int64_t v) {
    uint64_t magnitude = static_cast<uint64_t>(v);
    if (v < 0) {
        *out++ = '-';
        magnitude = 0 - magnitude;
    }
    return putDigits(out, magnitude, decimalDigits(magnitude));
}

}  // namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::json
