// libFuzzer target for the writer's scans: an input's bytes, as a string, are written by the
// target's kernel (SSSE3 or NEON) and by the portable word scan, each whole and in parts that stop
// where the input says, and all four must give the same bytes. The library's text of a point
// holding the string must read back, through the oracle's UTF-8-checking reader, as the
// reference decoding of the string. The fast target's strings (at most 12 bytes) never reach the
// kernels' block path; these do, up to a few KiB.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "FingerprintAnalysis.h"
#include "oracle.h"
#include "writer/points.h"

namespace json = aidl::vendor::tesk::hardware::biometrics::fingerprint::json;
using aidl::vendor::tesk::hardware::biometrics::fingerprint::FingerprintAnalysis;

namespace {

// Room for a string at its bound and what a kernel may store past it.
std::vector<char> roomFor(const std::string& s) {
    return std::vector<char>(json::kMaxPerByte * s.size() + json::kRoomAfterString);
}

template <typename Scan>
std::string whole(const std::string& s) {
    std::vector<char> out = roomFor(s);
    json::Out o{out.data()};
    json::putString<Scan>(o, s);
    return std::string(out.data(), static_cast<size_t>(o.p - out.data()));
}

// Parts that each stop once the output passes a point up to 255 bytes on, as `stops` says in
// turn (the last one over and over): every part must end between characters.
template <typename Scan>
std::string inParts(const std::string& s, const std::vector<uint8_t>& stops) {
    std::vector<char> out = roomFor(s);
    json::Out o{out.data()};
    const char* p = s.data();
    const char* const end = p + s.size();
    for (size_t i = 0; p < end; ++i) {
        const char* const before = p;
        const uint8_t ahead = stops.empty() ? 0 : stops[std::min(i, stops.size() - 1)];
        o = json::putPart<Scan>(o, p, end, o.p + ahead);
        CHECK(p > before && p <= end);
        CHECK(static_cast<size_t>(o.p - out.data()) <= out.size());
    }
    return std::string(out.data(), static_cast<size_t>(o.p - out.data()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const int repeats = in.ConsumeIntegralInRange<int>(1, 4);
    std::vector<uint8_t> stops = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 8));
    const std::string piece = in.ConsumeRemainingBytesAsString();
    std::string s;
    for (int i = 0; i < repeats; ++i) s += piece;

    const std::string vector = whole<json::VectorScan>(s);
    CHECK(whole<json::WordScan>(s) == vector);
    CHECK(inParts<json::VectorScan>(s, stops) == vector);
    CHECK(inParts<json::WordScan>(s, stops) == vector);

    FingerprintAnalysis event("bigCollect");
    event.data.push_back({"text", s, 1});
    const std::string text = event.toJson();
    CHECK(text.find(vector) != std::string::npos);
    Model model{"bigCollect", {}};
    model.add({"text", s, 1});
    checkText(text, model, {});
    return 0;
}
