/*
 * Turns one event into JSON text through RapidJSON and nlohmann/json, so that benchmarks can time
 * them on the same input. The RapidJSON variants forward to a global template and differ in UTF-8
 * validation and in whether the buffer outlives the call. The nlohmann variant builds a whole
 * document in memory, then dumps it.
 */
#include "peers.h"

#include <nlohmann/json.hpp>

#include "rapidjson_text.h"

namespace bench {

using aidl::vendor::tesk::hardware::biometrics::fingerprint::AnaData;
using aidl::vendor::tesk::hardware::biometrics::fingerprint::FingerprintAnalysis;

// The leading :: is needed: without it the name finds this function and recurses.
std::string RapidJsonText(const FingerprintAnalysis& e) { return ::RapidJsonText(e); }

std::string RapidJsonValidatingText(const FingerprintAnalysis& e) {
    return ::RapidJsonText<rapidjson::kWriteValidateEncodingFlag>(e);
}

std::string RapidJsonReusedText(const FingerprintAnalysis& e) {
    static thread_local rapidjson::StringBuffer buffer;
    return ::RapidJsonText(e, buffer);
}

std::string RapidJsonValidatingReusedText(const FingerprintAnalysis& e) {
    static thread_local rapidjson::StringBuffer buffer;
    return ::RapidJsonText<rapidjson::kWriteValidateEncodingFlag>(e, buffer);
}

std::string NlohmannText(const FingerprintAnalysis& e) {
    nlohmann::ordered_json data = nlohmann::ordered_json::object();
    for (const AnaData& p : e.data) {
        nlohmann::ordered_json point = nlohmann::ordered_json::object();
        if (const int* n = std::get_if<int>(&p.value)) {
            point["value"] = *n;
        } else {
            point["value"] = std::get<std::string>(p.value);
        }
        point["ts"] = p.ts;
        // ordered_json keeps insertion order; a repeated key keeps its first place and takes the
        // last value.
        data[p.key] = std::move(point);
    }
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["event"] = e.eventName;
    j["data"] = std::move(data);
    return j.dump();
}

}  // namespace bench
