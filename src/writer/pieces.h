// The writer's fixed pieces, written at Out's position: the literals of the report text, the
// bounds of what each piece can become, the sink, and the escapes of the bytes below 0x80.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The inline namespace of the scan target a writer file is built for: json_text_ssse3.cpp names
// its own, so that the linker cannot merge one target's inline code into the other's.
#ifndef FPA_WRITER_TARGET
#define FPA_WRITER_TARGET native
#endif

namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::json {
inline namespace FPA_WRITER_TARGET {

// ----- Fixed pieces --------------------------------------------------------------------------

struct Literal {
    const char* text;
    size_t size;
};

template <size_t N>
constexpr Literal literal(const char (&text)[N]) {
    return {text, N - 1};
}

// {"event":"<name>","data":{"<key>":{"value":<value>,"ts":<ts>},...}}
inline constexpr Literal kOpen = literal("{\"event\":\"");
inline constexpr Literal kData = literal("\",\"data\":{");
inline constexpr Literal kComma = literal(",");
inline constexpr Literal kQuote = literal("\"");
inline constexpr Literal kValue = literal("\":{\"value\":");
inline constexpr Literal kTs = literal(",\"ts\":");
inline constexpr Literal kPointEnd = literal("}");
inline constexpr Literal kClose = literal("}}");

// U+FFFD, written for each maximal subpart of an ill-formed UTF-8 sequence.
inline constexpr Literal kReplacement = literal("\xEF\xBF\xBD");

constexpr size_t kMaxDecimal = sizeof("-9223372036854775808") - 1;  // int64_t
constexpr size_t kMaxIntDecimal = sizeof("-2147483648") - 1;        // int
// The most one input byte of a string becomes: "\u00XX", or U+FFFD for a lone bad byte.
constexpr size_t kMaxPerByte = sizeof("\\u00XX") - 1;
static_assert(kReplacement.size <= kMaxPerByte);

// ----- The sink ------------------------------------------------------------------------------

// Writes at `p`, which has room for the piece at its bound. Block stores may write past the
// current end, but never past the room that the rest of the piece needs: every input byte of a
// string becomes at least one output byte, and an escaped byte has the room of its longest.
struct Out {
    char* p;

    void put(Literal l) {
        std::memcpy(p, l.text, l.size);
        p += l.size;
    }
    void put(char c) { *p++ = c; }
    void copy(const char* from, size_t n) {
        std::memcpy(p, from, n);
        p += n;
    }
    // n bytes (one to two words) given as their first and their last word.
    template <typename Word>
    void overlapping(uint64_t first, uint64_t last, size_t n) {
        const Word head = static_cast<Word>(first), tail = static_cast<Word>(last);
        std::memcpy(p, &head, sizeof head);
        std::memcpy(p + n - sizeof tail, &tail, sizeof tail);
        p += n;
    }
};

// ----- Byte classes --------------------------------------------------------------------------

// Escape for each byte below 0x80: 0 = copy as is, 'u' = \u00XX, otherwise the letter after
// the backslash. Every byte below 0x20 is escaped so that a conforming parser accepts the text.
// clang-format off
constexpr char kEscape[128] = {
    'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'b', 't', 'n', 'u', 'f', 'r', 'u', 'u',  // 0x00
    'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u',  // 0x10
    0,   0,   '"', 0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    // 0x20
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    // 0x30
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    // 0x40
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   '\\', 0,  0,   0,    // 0x50
};
// clang-format on

constexpr char kHexDigits[] = "0123456789ABCDEF";

// ----- Escapes -------------------------------------------------------------------------------

// Each escape as its six bytes at most, "\\n" or "\\u00XX", and its length: written without a
// branch on its kind (the kinds of escapes in a text follow no pattern a branch could learn).
// A byte of 0x80 on has U+FFFD, written where such a byte stands alone, and every other byte
// itself (strings.h).
struct alignas(8) EscapeText {
    char text[kMaxPerByte + 1];
    uint8_t length;  // the last of the eight bytes
};
static_assert(sizeof(EscapeText) == 8);

constexpr std::array<EscapeText, 0x100> kEscapeTexts = [] {
    std::array<EscapeText, 0x100> t{};
    for (size_t c = 0x80; c < t.size(); ++c) {
        t[c] = {{kReplacement.text[0], kReplacement.text[1], kReplacement.text[2]},
                static_cast<uint8_t>(kReplacement.size)};
    }
    for (size_t c = 0; c < 0x80; ++c) {
        if (kEscape[c] == 0) {  // itself: a write of a byte that needs none (strings.h)
            t[c] = {{static_cast<char>(c)}, 1};
            continue;
        }
        t[c] = {{'\\', kEscape[c], '0', '0', kHexDigits[c >> 4], kHexDigits[c & 0xF]},
                static_cast<uint8_t>(kEscape[c] == 'u' ? 6 : 2)};
    }
    return t;
}();

// All eight bytes of the entry are stored as one word: the six that the bound keeps for the
// escaped byte and two that whatever follows a string has (a string never ends a text).
// Returns the escape's length.
inline size_t putEntry(char* at, unsigned char c) {
    uint64_t entry;
    std::memcpy(&entry, &kEscapeTexts[c], sizeof entry);
    std::memcpy(at, &entry, sizeof entry);
    return entry >> 56;
}
inline void putEscape(Out& s, unsigned char c) { s.p += putEntry(s.p, c); }
// How far that store reaches past the escaped byte's room.
constexpr size_t kEscapeStorePast = sizeof(EscapeText) - kMaxPerByte;

// A word of text (Word: uint64_t or uint32_t), widened.
template <typename Word>
inline uint64_t load(const char* p) {
    Word w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

}  // namespace FPA_WRITER_TARGET
}  // namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::json
