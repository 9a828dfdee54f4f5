// Writes the report texts of the writer's edge cases, through the C interface and the class, one
// per line as hex, after a first line that says whether the CPU has SSSE3: run natively and on
// a CPU without it, the texts must be the same bytes (tests/edge_texts_check.cmake).
#include <cstdio>
#include <string>
#include <vector>

#include "FingerprintAnalysis.h"
#include "fp_analyse_c.h"

using aidl::vendor::tesk::hardware::biometrics::fingerprint::AnaData;
using aidl::vendor::tesk::hardware::biometrics::fingerprint::FingerprintAnalysis;

namespace {

std::vector<std::string> EdgeStrings() {
    std::string controls, escapes, utf8, illFormed;
    for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
    escapes = "say \"hi\" \\ back\\slash \x7f end";
    utf8 = "caf\xc3\xa9 \xe6\x8c\x87\xe7\xba\xb9 \xf0\x9f\x91\x86 \xd0\x9f\xd1\x80\xd0\xb8";
    illFormed = "\x80 \xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80 \xe6\x8c \xff\xfe trail\xe6";
    std::vector<std::string> strings = {"", "a", controls, escapes, utf8, illFormed};
    std::string mixed;
    for (int i = 0; mixed.size() < 5000; ++i) mixed += strings[2 + i % 4];
    strings.push_back(mixed);  // past the stack scratch in one string
    std::string big;
    for (int i = 0; big.size() < 200000; ++i) big += strings[2 + i % 4] + std::to_string(i);
    strings.push_back(big);
    std::string ascii(70000, 'x');
    strings.push_back(ascii);
    // ASCII with escapes of every kind, sparse to dense, long enough to be written many blocks
    // a step past the scratch.
    std::string escapedRun;
    for (unsigned i = 0; escapedRun.size() < 6000; ++i) {
        escapedRun += std::string(i * 7 % 23, 'a' + i % 26);
        escapedRun += (controls + "\"\\")[i * 5 % 34];
    }
    strings.push_back(escapedRun);
    return strings;
}

// The text as hex, the C interface's boot-time stamps (which differ between runs) as "T": a
// library's ,"ts": is never inside a string, where its quotes would be escaped.
void Print(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    static const std::string kTs = ",\"ts\":";
    std::string stable;
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, kTs.size(), kTs) == 0) {
            stable += kTs + "T";
            i += kTs.size();
            while (i < text.size() && (text[i] == '-' || (text[i] >= '0' && text[i] <= '9'))) ++i;
        } else {
            stable += text[i++];
        }
    }
    std::string line;
    for (unsigned char c : stable) line += {kHex[c >> 4], kHex[c & 15]};
    std::printf("%s\n", line.c_str());
}

}  // namespace

int main() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    std::printf("ssse3 %d\n", __builtin_cpu_supports("ssse3") ? 1 : 0);
#else
    std::printf("ssse3 -\n");
#endif
    FingerprintAnalysis::setReportCb(Print);
    const std::vector<std::string> strings = EdgeStrings();
    for (const std::string& s : strings) {
        // By handle, C strings (up to a NUL)...
        fp_analyse_event* event = fp_analyse_create("errInfo");
        fp_analyse_add_int(event, "err_type", -2147483647 - 1);
        fp_analyse_add_str(event, s.c_str(), s.c_str());
        fp_analyse_add_str(event, "err_info", s.c_str());
        fp_analyse_report(event);
        // ... and the class, every byte, as key, value and name.
        FingerprintAnalysis record(s);
        record.addData({"err_type", 7, 1});
        record.addData({s, s, -1});
        record.addData({"err_info", s, 9223372036854775807});
        Print(record.toJson());
        record.reportData();
    }
    // Many points, past the scratch by their number.
    FingerprintAnalysis many("bigCollect");
    for (int i = 0; i < 200; ++i) many.addData({strings[2 + i % 4], strings[2 + (i + 1) % 4], i});
    Print(many.toJson());
    FingerprintAnalysis::setReportCb(nullptr);
    return 0;
}
