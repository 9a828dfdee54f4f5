#include "workloads.h"

#include <cstdio>

namespace bench {

namespace {

// 7 integers of one to ten digits, some negative, then 3 short strings, repeating.
AnaData PatternPoint(int i) {
    static const int kIntegers[] = {7, -42, 1234, -98765, 4000000, -123456789, 2000000000};
    char key[16];
    snprintf(key, sizeof key, "key%07d", i);                   // 10 characters, unique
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
        if ((i * 7 + seed) % 20 == 0) {
            s.push_back(kEscapes[(i + seed) % 5]);
        } else {
            s.push_back(static_cast<char>('a' + (i + seed) % 26));
        }
    }
    s.insert(100, "\xc3\xa9");
    return s;
}

}  // namespace

FingerprintAnalysis MakeWorkload(Workload w) {
    FingerprintAnalysis event("unlockSpeedOpticalScreenOff");
    const int points = w == kLarge ? 200 : 10;
    for (int i = 0; i < points; ++i) {
        AnaData p = PatternPoint(i);
        if (w == kEscaped) p.value = EscapedString(i);
        event.addData(p);
    }
    return event;
}

}  // namespace bench
