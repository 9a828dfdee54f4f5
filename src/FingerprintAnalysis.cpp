#include "FingerprintAnalysis.h"

#include <cstdlib>
#include <string>

#include "log.h"

namespace aidl::vendor::tesk::hardware::biometrics::fingerprint {

namespace {

// Escape for each byte: 0 = copy as is, 'u' = \u00XX, otherwise the letter after the backslash.
// Every byte below 0x20 is escaped so that a conforming JSON parser accepts the text.
constexpr char kEscape[256] = {
        'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'b', 't', 'n', 'u', 'f',  'r', 'u', 'u',  // 0x00
        'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u',  'u', 'u', 'u',  // 0x10
        0,   0,   '"', 0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    0,   0,   0,    // 0x20
        0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    0,   0,   0,    // 0x30
        0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    0,   0,   0,    // 0x40
        0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   '\\', 0,   0,   0,    // 0x50
};
constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

static std::string escapeJsonString(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        const char e = kEscape[c];
        if (e == 0) {
            out.push_back(ch);
        } else if (e == 'u') {
            out += "\\u00";
            out.push_back(kHexDigits[c >> 4]);
            out.push_back(kHexDigits[c & 0xF]);
        } else {
            out.push_back('\\');
            out.push_back(e);
        }
    }
    return out;
}

void FingerprintAnalysis::addData(const AnaData& point) {
    if (data.size() >= kMaxDataCount) {
        FPA_LOGE("addData event: %s data exceeds limit %zu, drop oldest", eventName.c_str(),
                 kMaxDataCount);
        data.erase(data.begin());
    }
    data.push_back(point);
}

std::string FingerprintAnalysis::toJson() const {
    std::string json = "{\"event\":\"" + escapeJsonString(eventName) + "\",\"data\":{";
    for (size_t i = 0; i < data.size(); ++i) {
        const AnaData& point = data[i];
        if (i > 0) json += ',';
        json += '"';
        json += escapeJsonString(point.key);
        json += "\":{\"value\":";
        if (const int* number = std::get_if<int>(&point.value)) {
            json += std::to_string(*number);
        } else if (const std::string* text = std::get_if<std::string>(&point.value)) {
            json += '"';
            json += escapeJsonString(*text);
            json += '"';
        } else {
            abort();  // valueless variant: the library never makes one
        }
        json += ",\"ts\":";
        json += std::to_string(point.ts);
        json += '}';
    }
    json += "}}";
    FPA_LOGD("toJson event: %s, json length: %zu", eventName.c_str(), json.size());
    return json;
}

}  // namespace aidl::vendor::tesk::hardware::biometrics::fingerprint
