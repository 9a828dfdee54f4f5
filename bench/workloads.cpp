/*
 * Builds benchmark events from arithmetic alone: with no clock, random device or shared mutable
 * state, equal arguments give equal events. MakeSizedEvent and MakeWorkload take key, timestamp
 * and default value from PatternPoint, then may replace the value before adding the point.
 * MakeTextEvent instead passes one generator state through successive TextOf calls, so its points
 * must be built in order.
 */
#include "workloads.h"

#include <cstdio>

namespace bench {

namespace {

// 7 integers of one to ten digits, some negative, then 3 short strings, repeating.
AnaData PatternPoint(int i) {
    static const int kIntegers[] = {7, -42, 1234, -98765, 4000000, -123456789, 2000000000};
    char key[16];
    snprintf(key, sizeof key, "key%07d", i);                   // 10 characters, unique
    // i is widened before multiplying, since the product would overflow a 32-bit int from i =
    // 2148.
    const int64_t ts = 12345678901234 + int64_t{i} * 1000037;  // 14 digits
    if (i % 10 < 7) return {key, kIntegers[i % 10], ts};
    static const char* const kStrings[] = {"success", "optical", "halDown"};
    return {key, std::string(kStrings[i % 10 - 7]), ts};
}

// 200 bytes with about 5% needing escapes and one two-byte UTF-8 character.
std::string EscapedString(int seed) {
    static const char kEscapes[] = {'"', '\\', '\t', '\n', '\x01'};
    std::string s;
    for (int i = 0; s.size() < 198; ++i) {
        // 7 and 20 share no factor, so exactly one of every 20 consecutive i matches. Within one
        // string the matches all pick the same escape, set by the seed: seed 0 matches at 0, 20,
        // 40 (quotes), seed 1 at 17, 37 (newlines).
        if ((i * 7 + seed) % 20 == 0) {
            s.push_back(kEscapes[(i + seed) % 5]);
        } else {
            s.push_back(static_cast<char>('a' + (i + seed) % 26));
        }
    }
    // Everything before this is single-byte, so the insertion cannot split a character, and it
    // brings 198 bytes to 200.
    s.insert(100, "\xc3\xa9");
    return s;
}

// Exactly 200 bytes of valid UTF-8: CJK characters (U+4E00 to U+9FFF, three bytes each) with
// an ASCII space or punctuation after every 4 to 8 of them.
std::string CjkString(int seed) {
    static const char kAscii[] = " ,.!?;:";
    std::string s;
    unsigned state = 2654435761u * static_cast<unsigned>(seed + 1);
    const auto next = [&state] { return state = state * 1664525u + 1013904223u; };
    while (s.size() < 200) {
        const size_t run = 4 + next() % 5;
        // At 198 or 199 bytes no character fits, so the outer loop adds one ASCII byte per pass
        // until exactly 200.
        for (size_t k = 0; k < run && s.size() + 3 <= 200; ++k) {
            const unsigned cp = 0x4E00 + next() % (0x9FFF - 0x4E00 + 1);
            s += static_cast<char>(0xE0 | (cp >> 12));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        }
        if (s.size() < 200) s += kAscii[next() % 7];
    }
    return s;
}

}  // namespace

FingerprintAnalysis MakeSizedEvent(int points, size_t valueBytes) {
    FingerprintAnalysis event("unlockSpeedOpticalScreenOff");
    for (int i = 0; i < points; ++i) {
        AnaData p = PatternPoint(i);
        p.value = std::string(valueBytes, static_cast<char>('a' + i % 26));
        event.addData(p);
    }
    return event;
}

FingerprintAnalysis MakeWorkload(Workload w, int variant) {
    FingerprintAnalysis event("unlockSpeedOpticalScreenOff");
    const int points = w == kLarge ? 200 : 10;
    for (int i = 0; i < points; ++i) {
        AnaData p = PatternPoint(i);
        // Points use seeds 0 to 9 for variant 0 and 10 to 19 for variant 1, so variants share no
        // seed. kSmall and kLarge ignore the variant.
        if (w == kEscaped) p.value = EscapedString(i + 10 * variant);
        if (w == kCjk) p.value = CjkString(i + 10 * variant);
        event.addData(p);
    }
    return event;
}

namespace {

// `bytes` bytes of content c from the generator's state; multi-byte characters end whole, the
// rest filled with spaces.
std::string TextOf(Content c, size_t bytes, unsigned& state) {
    static const char kEscapes[] = {'"', '\\', '\t', '\n', '\x01'};
    // The low bits of a generator modulo a power of two repeat quickly, so the lowest eight are
    // dropped.
    const auto next = [&state] { return (state = state * 1664525u + 1013904223u) >> 8; };
    // Needs cp of at least 0x80. For example, 0x416 becomes D0 96.
    const auto put = [](std::string& s, unsigned cp) {  // 2 to 4 bytes
        if (cp < 0x800) {
            s += static_cast<char>(0xC0 | (cp >> 6));
        } else if (cp < 0x10000) {
            s += static_cast<char>(0xE0 | (cp >> 12));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        } else {
            s += static_cast<char>(0xF0 | (cp >> 18));
            s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        }
        s += static_cast<char>(0x80 | (cp & 0x3F));
    };
    std::string s;
    s.reserve(bytes);
    while (s.size() < bytes) {
        const unsigned r = next();
        const size_t left = bytes - s.size();
        if (c == kCjkText || c == kCyrillicText || c == kEmojiText) {
            const size_t width = c == kCjkText ? 3 : c == kCyrillicText ? 2 : 4;
            // Too little room also gives a space, so the text never passes the requested size.
            if (r % 6 == 0 || left < width) {  // a space after five characters or so
                s += ' ';
            } else if (c == kCjkText) {
                put(s, 0x4E00 + r % (0x9FFF - 0x4E00 + 1));
            } else if (c == kCyrillicText) {
                put(s, 0x0410 + r % 0x40);
            } else {
                put(s, 0x1F600 + r % 0x50);
            }
        } else if (c == kEscapedText && r % 20 == 0) {
            // r % 5 is 0 whenever r % 20 is, so higher bits choose the escape.
            s += kEscapes[(r >> 5) % 5];
        } else if (c == kIllFormedText && r % 100 == 0) {
            s += static_cast<char>(0x80 + (r >> 7) % 0x80);  // a stray byte, never valid alone
        } else {
            s += static_cast<char>('a' + (r >> 5) % 26);
        }
    }
    return s;
}

}  // namespace

FingerprintAnalysis MakeTextEvent(Content c, size_t bytes, unsigned seed) {
    constexpr size_t kPoint = 4096;
    // Rounds up: 4097 bytes make 2 points. Zero bytes make none, so the division below never runs.
    const size_t points = bytes <= 16 * kPoint ? (bytes + kPoint - 1) / kPoint : 16;
    unsigned state = 12345 + 2654435761u * seed;
    FingerprintAnalysis event("bigCollect");
    size_t done = 0;
    for (size_t i = 0; i < points; ++i) {
        // Dividing what is left by the points left makes the sizes sum exactly to bytes: 10000
        // splits into 3333, 3333 and 3334.
        const size_t size = (bytes - done) / (points - i);
        char key[16];
        snprintf(key, sizeof key, "text%02zu", i);
        event.addData({key, TextOf(c, size, state), 12345678901234 + static_cast<int64_t>(i)});
        done += size;
    }
    return event;
}

}  // namespace bench
