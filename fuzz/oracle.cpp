#include "oracle.h"

#include <string>

#include "../tests/utf8_reference.h"

using aidl::vendor::tesk::hardware::biometrics::fingerprint::AnaData;

namespace {

// Whether the decoded string is `raw` as the reference decoder reads it; plain ASCII, the usual
// case, is compared as it is, without building the decoded copy.
bool sameText(const std::string& parsed, const std::string& raw) {
    for (const char c : raw) {
        if (static_cast<unsigned char>(c) >= 0x80) return parsed == Utf8Replaced(raw);
    }
    return parsed == raw;
}

}  // namespace

void checkText(const std::string& json, const Model& expected, const std::vector<AnaData>& merged) {
    const size_t own = expected.points.size();
    const size_t at = own == 1 ? 1 : own - 1;  // where the merged points stand
    const auto point = [&](size_t i) -> const AnaData& {
        if (merged.empty() || i < at) return expected.points[i];
        return i < at + merged.size() ? merged[i - at] : expected.points[i - merged.size()];
    };
    static ParsedReport report;  // reused: its strings keep their room between texts
    CHECK(parseReport(json, report));
    CHECK(sameText(report.event, expected.name));
    CHECK(report.points.size() == own + merged.size());
    int64_t lastStamp = 0;
    for (size_t i = 0; i < report.points.size(); ++i) {
        const ParsedPoint& parsed = report.points[i];
        const AnaData& p = point(i);
        CHECK(sameText(parsed.key, p.key));
        if (const int* n = std::get_if<int>(&p.value)) {
            CHECK(parsed.isInt && parsed.number == *n);
        } else {
            CHECK(!parsed.isInt && sameText(parsed.text, std::get<std::string>(p.value)));
        }
        if (p.ts == kUnknownTs) {
            CHECK(parsed.ts >= lastStamp);  // boot-time stamps never go back within an event
            lastStamp = parsed.ts;
        } else {
            CHECK(parsed.ts == p.ts);
        }
    }
}
