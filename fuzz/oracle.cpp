#include "oracle.h"

#include <rapidjson/document.h>

#include <cstdio>
#include <cstdlib>

#include "../tests/utf8_reference.h"

using aidl::vendor::tesk::hardware::biometrics::fingerprint::AnaData;

namespace {

std::string text(const rapidjson::Value& v) {
    return std::string(v.GetString(), v.GetStringLength());
}

}  // namespace

void checkText(const std::string& json, const Model& expected) {
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseValidateEncodingFlag>(json.data(), json.size());
    CHECK(!doc.HasParseError());
    CHECK(doc.IsObject() && doc.MemberCount() == 2);
    CHECK(text(doc["event"]) == Utf8Replaced(expected.name));
    const rapidjson::Value& data = doc["data"];
    CHECK(data.MemberCount() == expected.points.size());
    size_t i = 0;
    int64_t lastStamp = 0;
    for (auto m = data.MemberBegin(); m != data.MemberEnd(); ++m, ++i) {
        const AnaData& p = expected.points[i];
        CHECK(text(m->name) == Utf8Replaced(p.key));
        const rapidjson::Value& value = m->value["value"];
        if (const int* n = std::get_if<int>(&p.value)) {
            CHECK(value.IsInt() && value.GetInt() == *n);
        } else {
            CHECK(value.IsString() && text(value) == Utf8Replaced(std::get<std::string>(p.value)));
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
