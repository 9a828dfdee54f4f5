/*
 * Builds the benchmarks' events from arithmetic and fixed seeds alone, so that equal arguments
 * give every writer equal input. A shared pattern supplies keys, timestamps and default values;
 * sized, escaped and CJK events replace only the values. Long texts are built apart, as one point
 * holding one string.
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
    // Widened before multiplying: as int the product would overflow from i = 2148 on. Point 12
    // gets ts 12345690901678 and the value 1234.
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
        // 7 and 20 share no factor, so one i in every 20 passes. Those i lie 20 apart, which
        // leaves (i + seed) % 5 unchanged: one string repeats one escape, seed 0 the quote, seed 1
        // the newline (i = 17, 37, ...).
        if ((i * 7 + seed) % 20 == 0) {
            s.push_back(kEscapes[(i + seed) % 5]);
        } else {
            s.push_back(static_cast<char>('a' + (i + seed) % 26));
        }
    }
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
        // A character goes in only if all three bytes fit; at 198 or 199 bytes the run adds
        // nothing and ASCII fills the rest.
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
        // Ten seeds per variant, one per point, so variants share none: variant 3 uses 30 to 39.
        if (w == kEscaped) p.value = EscapedString(i + 10 * variant);
        if (w == kCjk) p.value = CjkString(i + 10 * variant);
        event.addData(p);
    }
    return event;
}

FingerprintAnalysis MakeTextEvent(Content c, size_t bytes) {
    static const char kEscapes[] = {'"', '\\', '\t', '\n', '\x01'};
    std::string s;
    s.reserve(bytes + 32);
    unsigned state = 12345;
    // The shift drops the low bits, which repeat soonest in such a generator; the lowest merely
    // alternates.
    const auto next = [&state] { return (state = state * 1664525u + 1013904223u) >> 8; };
    while (s.size() < bytes) {
        const unsigned r = next();
        if (c == kCjkText) {
            s += CjkString(static_cast<int>(r % 1000));
            continue;
        }
        if (c == kEscapedText && r % 20 == 0) {
            s += kEscapes[(r >> 5) % 5];
        } else if (c == kIllFormedText && r % 100 == 0) {
            s += static_cast<char>(0x80 + (r >> 7) % 0x80);  // a stray byte, never valid alone
        } else {
            s += static_cast<char>('a' + (r >> 5) % 26);
        }
    }
    s.resize(bytes);
    if (c == kCjkText) {  // end on a whole character: the characters are three bytes each
        // Every lead byte CjkString writes is E4 to E9. With the last lead at 98 of 100 bytes,
        // only two bytes of that character remain, so the text shrinks to 98; npos covers an empty
        // text.
        const size_t lead = s.find_last_of("\xE4\xE5\xE6\xE7\xE8\xE9");
        if (lead != std::string::npos && s.size() - lead < 3) s.resize(lead);
    }
    FingerprintAnalysis event("bigCollect");
    event.addData({"text", s, 12345678901234});
    return event;
}

}  // namespace bench
