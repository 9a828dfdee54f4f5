#include "oracle.h"

#include <rapidjson/document.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "../tests/utf8_reference.h"

using aidl::vendor::tesk::hardware::biometrics::fingerprint::AnaData;

namespace {

// Whether the parsed string is `raw` as the reference decoder reads it; plain ASCII, the usual
// case, is compared as it is, without building the decoded copy.
bool sameText(const rapidjson::Value& v, const std::string& raw) {
    const std::string_view parsed(v.GetString(), v.GetStringLength());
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
    // The parse works in buffers of its own that most texts fit: fewer allocations per run.
    static char valueBuffer[1 << 16];
    static char parseBuffer[1 << 12];
    rapidjson::MemoryPoolAllocator<> valueAllocator(valueBuffer, sizeof valueBuffer);
    rapidjson::MemoryPoolAllocator<> parseAllocator(parseBuffer, sizeof parseBuffer);
    rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<>,
                               rapidjson::MemoryPoolAllocator<>>
            doc(&valueAllocator, sizeof parseBuffer, &parseAllocator);
    doc.Parse<rapidjson::kParseValidateEncodingFlag>(json.data(), json.size());
    CHECK(!doc.HasParseError());
    CHECK(doc.IsObject() && doc.MemberCount() == 2);
    CHECK(sameText(doc["event"], expected.name));
    const rapidjson::Value& data = doc["data"];
    CHECK(data.MemberCount() == own + merged.size());
    size_t i = 0;
    int64_t lastStamp = 0;
    for (auto m = data.MemberBegin(); m != data.MemberEnd(); ++m, ++i) {
        const AnaData& p = point(i);
        CHECK(sameText(m->name, p.key));
        const rapidjson::Value& value = m->value["value"];
        if (const int* n = std::get_if<int>(&p.value)) {
            CHECK(value.IsInt() && value.GetInt() == *n);
        } else {
            CHECK(value.IsString() && sameText(value, std::get<std::string>(p.value)));
        }
        const int64_t ts = m->value["ts"].GetInt64();
        if (p.ts == kUnknownTs) {
            CHECK(ts >= lastStamp);  // boot-time stamps never go back within an event
            lastStamp = ts;
        } else {
            CHECK(ts == p.ts);
        }
    }
}
