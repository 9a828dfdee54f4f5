#include "peers.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <nlohmann/json.hpp>

namespace bench {

using aidl::vendor::tesk::hardware::biometrics::fingerprint::AnaData;
using aidl::vendor::tesk::hardware::biometrics::fingerprint::FingerprintAnalysis;

std::string RapidJsonText(const FingerprintAnalysis& e) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("event", 5);
    writer.String(e.eventName.data(), static_cast<rapidjson::SizeType>(e.eventName.size()));
    writer.Key("data", 4);
    writer.StartObject();
    for (const AnaData& p : e.data) {
        writer.Key(p.key.data(), static_cast<rapidjson::SizeType>(p.key.size()));
        writer.StartObject();
        writer.Key("value", 5);
        if (const int* n = std::get_if<int>(&p.value)) {
            writer.Int(*n);
        } else {
            const std::string& s = std::get<std::string>(p.value);
            writer.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
        }
        writer.Key("ts", 2);
        writer.Int64(p.ts);
        writer.EndObject();
    }
    writer.EndObject();
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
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
        data[p.key] = std::move(point);
    }
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["event"] = e.eventName;
    j["data"] = std::move(data);
    return j.dump();
}

}  // namespace bench
