// The report text as RapidJSON's Writer builds it: the oracle of the tests, the fuzz target and
// the peer of the benchmarks, in one place.
#pragma once

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>

#include "FingerprintAnalysis.h"

// Into a buffer the caller may keep from text to text (a benchmark's reused-buffer peer).
// Inlined, so that with a buffer of its own the writer is compiled as for a local one.
template <unsigned kFlags = rapidjson::kWriteDefaultFlags>
__attribute__((always_inline)) inline std::string RapidJsonText(
        const aidl::vendor::tesk::hardware::biometrics::fingerprint::FingerprintAnalysis& event,
        rapidjson::StringBuffer& buffer) {
    using Writer = rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>,
                                     rapidjson::CrtAllocator, kFlags>;
    buffer.Clear();
    Writer writer(buffer);
    const auto string = [&writer](const std::string& s) {
        writer.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
    };
    writer.StartObject();
    writer.Key("event", 5);
    string(event.eventName);
    writer.Key("data", 4);
    writer.StartObject();
    for (const auto& p : event.data) {
        writer.Key(p.key.data(), static_cast<rapidjson::SizeType>(p.key.size()));
        writer.StartObject();
        writer.Key("value", 5);
        if (const int* n = std::get_if<int>(&p.value)) {
            writer.Int(*n);
        } else {
            string(std::get<std::string>(p.value));
        }
        writer.Key("ts", 2);
        writer.Int64(p.ts);
        writer.EndObject();
    }
    writer.EndObject();
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

template <unsigned kFlags = rapidjson::kWriteDefaultFlags>
std::string RapidJsonText(
        const aidl::vendor::tesk::hardware::biometrics::fingerprint::FingerprintAnalysis& event) {
    rapidjson::StringBuffer buffer;
    return RapidJsonText<kFlags>(event, buffer);
}
