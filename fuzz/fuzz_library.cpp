// libFuzzer target: drives the class and C interfaces from the input and checks every report
// against a model of what was added, read back with an independent JSON parser.
#include <rapidjson/document.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "../tests/known_events.h"
#include "FingerprintAnalysis.h"
#include "fp_analyse_c.h"

using aidl::vendor::tesk::hardware::biometrics::fingerprint::AnaData;
using aidl::vendor::tesk::hardware::biometrics::fingerprint::FingerprintAnalysis;

// Formats every line, so a format/argument mismatch would show, and keeps stderr quiet.
extern "C" __attribute__((visibility("default"))) int __android_log_print(int, const char*,
                                                                          const char* fmt, ...) {
    // A longer line is cut to the buffer, but vsnprintf still walks the whole format to work out
    // the length it returns, so arguments past the cut are formatted too.
    char buffer[512];
    va_list args;
    va_start(args, fmt);
    const int n = vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return n;
}

namespace {

// Stamped by the C interface, so only its order is checked; no input yields this value.
constexpr int64_t kUnknownTs = INT64_MIN;
// The most points the model keeps for one event. It mirrors the library's own limit, so the two
// must change together or the size checks fail.
constexpr size_t kBound = 200;

// Aborting makes libFuzzer keep the input as a crash. The do/while makes the macro a single
// statement, so it also works in an unbraced if/else.
#define CHECK(cond)                                                           \
    do {                                                                      \
        if (!(cond)) {                                                        \
            fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__); \
            abort();                                                          \
        }                                                                     \
    } while (0)

// Reads the input front to back. Once it is used up every read gives zero, so an operation that
// has begun can finish on a short input.
class Input {
  public:
    Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    bool empty() const { return p_ == end_; }
    uint8_t byte() { return p_ == end_ ? 0 : *p_++; }
    // Big-endian: 00 00 01 02 gives 258 and FF FF FF FF gives -1. Missing bytes count as zero, so
    // a lone last 01 gives 16777216.
    int integer() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
        return static_cast<int>(v);
    }
    std::string bytes(bool allowNul) {
        std::string s;
        // Up to 39 bytes, fewer if the input ends. A dropped NUL still uses up a turn, so the
        // result can be shorter than the length read.
        for (size_t len = byte() % 40; len > 0 && !empty(); --len) {
            const char c = static_cast<char>(byte());
            // Strings for the C interface go through c_str() and would end at a NUL there, while
            // the model would keep the rest.
            if (c != '\0' || allowNul) s.push_back(c);
        }
        return s;
    }
    // Mostly names of known events, so that reports get through; sometimes anything.
    std::string name(bool allowNul) {
        const uint8_t pick = byte();
        // The modulus relies on the table holding at least sixteen entries.
        if (pick < 200) return kKnownEvents[pick % 16].name;
        if (pick < 220) return kKnownEvents[pick % 16].beginKey;  // never an event name
        return bytes(allowNul);
    }
    std::string key(bool allowNul) {
        const uint8_t pick = byte();
        if (pick < 64) return kKnownEvents[pick % 16].beginKey;
        if (pick < 128) return kKnownEvents[pick % 16].overKey;
        return bytes(allowNul);
    }

  private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// What the library should hold for one event: its points in the order added, duplicates of a key
// included.
struct Model {
    std::string name;
    std::vector<AnaData> points;

    void add(const AnaData& p) {
        // At the bound the oldest point makes room for the new one: 210 adds to an empty event
        // leave the 11th to the 210th.
        if (points.size() >= kBound) points.erase(points.begin());
        points.push_back(p);
    }
};

bool isKnown(const std::string& name) {
    for (const KnownEvent& e : kKnownEvents) {
        if (e.name == name) return true;
    }
    return false;
}

// Takes the length from the parser, so text with a NUL inside is compared whole.
std::string text(const rapidjson::Value& v) {
    return std::string(v.GetString(), v.GetStringLength());
}

// What one report must deliver, set before the report and checked by the sink.
struct Expectation {
    // True only while a report runs; a delivery at any other time fails in the sink.
    bool pending = false;
    Model event;
    int delivered = 0;
};
Expectation gExpect;
std::vector<AnaData> gEngineReply;
bool gSinkInstalled = true;

// Compares members by position rather than by key, so order matters and two points with the same
// key must appear as two members.
void checkText(const std::string& json, const Model& expected) {
    rapidjson::Document doc;
    doc.Parse(json.data(), json.size());
    CHECK(!doc.HasParseError());
    CHECK(doc.IsObject() && doc.MemberCount() == 2);
    CHECK(text(doc["event"]) == expected.name);
    const rapidjson::Value& data = doc["data"];
    // Must come before the loop, which indexes the expected points by the member's position.
    CHECK(data.MemberCount() == expected.points.size());
    size_t i = 0;
    // Starting at zero also rejects a negative first stamp. Points with a known timestamp, such as
    // the engine's, don't move it.
    int64_t lastStamp = 0;
    for (auto m = data.MemberBegin(); m != data.MemberEnd(); ++m, ++i) {
        const AnaData& p = expected.points[i];
        CHECK(text(m->name) == p.key);
        const rapidjson::Value& value = m->value["value"];
        if (const int* n = std::get_if<int>(&p.value)) {
            CHECK(value.IsInt() && value.GetInt() == *n);
        } else {
            CHECK(value.IsString() && text(value) == std::get<std::string>(p.value));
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

void sink(const std::string& json) {
    CHECK(gExpect.pending);
    ++gExpect.delivered;
    checkText(json, gExpect.event);
}

// Runs `report` and checks it delivered exactly what the model says.
template <typename Report>
void reportAndCheck(Model& model, Report report) {
    // The sink is left out here because it only affects the delivery count: an event reported
    // without one is emptied all the same.
    const bool delivers = !model.points.empty() && isKnown(model.name);
    gExpect = Expectation{true, model, 0};
    if (delivers && !gEngineReply.empty()) {
        auto& points = gExpect.event.points;
        // The engine's points go before the last point, or after it if it is the only one: A, B, C
        // with X, Y becomes A, B, X, Y, C, while A alone becomes A, X, Y. They are added to the
        // expectation's copy and may take it past the bound.
        const auto at = points.size() == 1 ? points.end() : points.end() - 1;
        points.insert(at, gEngineReply.begin(), gEngineReply.end());
    }
    report();
    CHECK(gExpect.delivered == ((delivers && gSinkInstalled) ? 1 : 0));
    gExpect.pending = false;
    // Done even when nothing was delivered, as a report of an unknown name is expected to use up
    // its points too.
    model.points.clear();
}

// Takes the cache's mutex, so the caller must not hold it. A name with no entry counts as zero
// points.
size_t cachedPoints(const std::string& name) {
    std::lock_guard<std::mutex> lock(FingerprintAnalysis::sDeferredMutex);
    const auto entry = FingerprintAnalysis::sDeferredCache.find(name);
    return entry == FingerprintAnalysis::sDeferredCache.end() ? 0 : entry->second.data.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    {
        // The cache is static and outlives an input, while the model of it below starts empty. The
        // inner scope frees the mutex before any library call needs it.
        std::lock_guard<std::mutex> lock(FingerprintAnalysis::sDeferredMutex);
        FingerprintAnalysis::sDeferredCache.clear();
    }
    // The settings are globals as well; resetting them lets a failure be reproduced from its input
    // alone.
    gEngineReply.clear();
    gSinkInstalled = true;
    FingerprintAnalysis::setReportCb(sink);
    FingerprintAnalysis::setEngineDataCb(nullptr);

    // Pairs a C handle with its model. A null event means there is no live handle, and adds to it
    // leave the model alone.
    struct Handle {
        fp_analyse_event* event = nullptr;
        Model model;
    };
    Handle handles[3];
    // These two vectors run in parallel: the object at an index is checked against the model at
    // the same index.
    std::vector<FingerprintAnalysis> objects;
    std::vector<Model> objectModels;
    std::map<std::string, Model> deferred;

    // Each pass uses up at least the operation byte, so the loop ends.
    while (!in.empty()) {
        const uint8_t op = in.byte();
        switch (op % 10) {
            case 0: {  // create a handle (a live one is reported first, as a host must)
                Handle& h = handles[in.byte() % 3];
                if (h.event) reportAndCheck(h.model, [&] { fp_analyse_report(h.event); });
                const std::string name = in.name(false);
                h.event = fp_analyse_create(name.c_str());
                h.model = Model{name, {}};
                break;
            }
            case 1:
            case 2: {  // add to a handle (a null one stays silent)
                Handle& h = handles[in.byte() % 3];
                const std::string key = in.key(false);
                // The integer is read even when a string will replace it, so both kinds of add
                // take the same bytes up to this point.
                AnaData p{key, in.integer(), kUnknownTs};
                if (op % 10 == 1) {
                    fp_analyse_add_int(h.event, key.c_str(), std::get<int>(p.value));
                } else {
                    p.value = in.bytes(false);
                    fp_analyse_add_str(h.event, key.c_str(),
                                       std::get<std::string>(p.value).c_str());
                }
                if (h.event) h.model.add(p);
                break;
            }
            case 3: {  // report a handle, or a null one
                Handle& h = handles[in.byte() % 3];
                if (h.event) {
                    reportAndCheck(h.model, [&] { fp_analyse_report(h.event); });
                } else {
                    fp_analyse_report(nullptr);
                }
                // Cleared so that neither a later create nor the final loop reports the same
                // handle again.
                h.event = nullptr;
                break;
            }
            case 4: {  // add by name, sometimes a burst that crosses the bound
                const std::string name = in.name(false);
                const std::string key = in.key(false);
                // A first byte below 16 gives a burst of 150 to 405 points. At the end of the
                // input both reads are zero, which gives 150.
                const int count = in.byte() < 16 ? 150 + in.byte() : 1;
                Model& model = deferred.try_emplace(name, Model{name, {}}).first->second;
                for (int i = 0; i < count; ++i) {
                    if (i % 2) {
                        fp_analyse_add_str_deferred(name.c_str(), key.c_str(), key.c_str());
                        model.add({key, key, kUnknownTs});
                    } else {
                        fp_analyse_add_int_deferred(name.c_str(), key.c_str(), i);
                        model.add({key, i, kUnknownTs});
                    }
                }
                // A burst of 300 onto an empty event must leave 200 points on both sides.
                CHECK(cachedPoints(name) == model.points.size());
                CHECK(cachedPoints(name) <= kBound);
                break;
            }
            case 5: {  // report by name
                const std::string name = in.name(false);
                // A name never added gets an empty model, for which no delivery is expected.
                Model& model = deferred.try_emplace(name, Model{name, {}}).first->second;
                reportAndCheck(model, [&] { fp_analyse_report_deferred(name.c_str()); });
                break;
            }
            case 6: {  // a class-interface event, whose strings may hold NUL
                objects.emplace_back(in.name(true));
                objectModels.push_back(Model{objects.back().eventName, {}});
                break;
            }
            case 7: {  // add to a class-interface event, with the caller's own timestamp
                // Also keeps the modulus below from dividing by zero.
                if (objects.empty()) break;
                const size_t i = in.byte() % objects.size();
                // Braces fix the order of the reads from left to right. The product needs more
                // than 32 bits but stays within 48, far from the unknown-timestamp marker.
                AnaData p{in.key(true), in.integer(), static_cast<int64_t>(in.integer()) * 65536};
                if (in.byte() & 1) p.value = in.bytes(true);
                const int count = in.byte() < 8 ? 210 : 1;
                for (int k = 0; k < count; ++k) {
                    objects[i].addData(p);
                    objectModels[i].add(p);
                }
                CHECK(objects[i].data.size() <= kBound);
                // Taking the text needs no report, so this covers unknown names too, and the
                // engine's points are not expected in it.
                checkText(objects[i].toJson(), objectModels[i]);
                break;
            }
            case 8: {  // report a class-interface event
                if (objects.empty()) break;
                const size_t i = in.byte() % objects.size();
                // Object and model both stay in place, emptied, and can be filled and reported
                // again.
                reportAndCheck(objectModels[i], [&] { objects[i].reportData(); });
                CHECK(objects[i].data.empty());
                break;
            }
            case 9: {  // change the engine's reply or the sink
                const uint8_t what = in.byte();
                // One value in eight toggles the sink; the others set a reply of zero to three
                // points, so 35 gives three and 36 gives none.
                if (what < 32) {
                    gSinkInstalled = !gSinkInstalled;
                    FingerprintAnalysis::setReportCb(gSinkInstalled ? sink : nullptr);
                    break;
                }
                gEngineReply.clear();
                for (int k = what % 4; k > 0; --k) {
                    gEngineReply.push_back({in.key(true), in.integer(), in.integer()});
                }
                if (gEngineReply.empty()) {
                    FingerprintAnalysis::setEngineDataCb(nullptr);
                } else {
                    // Runs inside a report, when the expectation already names the event. It reads
                    // the global reply at each call, so it needs no captures.
                    FingerprintAnalysis::setEngineDataCb([](const std::string& name) {
                        CHECK(name == gExpect.event.name);
                        return gEngineReply;
                    });
                }
                break;
            }
        }
    }
    // Handles still live are reported so that they don't leak into the next input, and their
    // contents get checked as well.
    for (Handle& h : handles) {
        if (h.event) reportAndCheck(h.model, [&] { fp_analyse_report(h.event); });
    }
    return 0;
}
