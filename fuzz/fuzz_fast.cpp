// libFuzzer target, the fast one: sequences of calls through both interfaces with short strings,
// every report checked against a model of what was added by the strict report reader. What
// costs (long texts, threads, callbacks that re-enter or throw, the host's logger, the cache
// filled with unknown names) is the deep target's. Each input leaves the process as it found
// it, so that libFuzzer's leak check, which runs again whenever an input's allocations and
// frees differ, stays rare.
#include <android/log.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "FingerprintAnalysis.h"
#include "fp_analyse_c.h"
#include "fuzz_events.h"
#include "oracle.h"

using aidl::vendor::tesk::hardware::biometrics::fingerprint::AnaData;
using aidl::vendor::tesk::hardware::biometrics::fingerprint::FingerprintAnalysis;

namespace {

constexpr int kMaxOperations = 32;

// Mostly known events, so that reports get through; a few other names; any short bytes.
std::string pickName(FuzzedDataProvider& in) {
    const uint8_t pick = in.ConsumeIntegral<uint8_t>();
    if (pick < 192) return pickEvent(in).name;
    if (pick < 240) return "u" + std::to_string(pick % 8);
    return in.ConsumeRandomLengthString(12).c_str();
}

std::string pickKey(FuzzedDataProvider& in) {
    const uint8_t pick = in.ConsumeIntegral<uint8_t>();
    if (pick < 96) return pickEvent(in).beginKey;
    if (pick < 192) return pickEvent(in).overKey;
    return in.ConsumeRandomLengthString(12).c_str();
}

// What the next report must deliver.
const Model* gExpected = nullptr;
int gDelivered = 0;
std::vector<AnaData> gEngineReply;

void sink(const std::string& json) {
    CHECK(gExpected != nullptr);
    ++gDelivered;
    static const std::vector<AnaData> kNone;
    checkText(json, *gExpected, gEngineReply.empty() ? kNone : gEngineReply);
}

std::vector<AnaData> engine(const std::string& name) {
    CHECK(gExpected != nullptr && name == gExpected->name);
    return gEngineReply;
}

bool gSinkInstalled = true;

// Runs `report` and checks that it delivered the model's text once, or nothing; the model's
// record is empty afterwards.
template <typename Report>
void reportAndCheck(Model& model, Report report) {
    const bool delivers = !model.points.empty() && isKnown(model.name) && gSinkInstalled;
    gExpected = &model;
    gDelivered = 0;
    report();
    gExpected = nullptr;
    CHECK(gDelivered == (delivers ? 1 : 0));
    model.points.clear();
}

struct Handle {
    fp_analyse_event* event = nullptr;
    Model model;
};

void reportHandle(Handle& h) {
    fp_analyse_event* event = h.event;
    reportAndCheck(h.model, [event] { fp_analyse_report(event); });
    h.event = nullptr;
}

void addToHandle(FuzzedDataProvider& in, Handle& h) {
    const std::string key = pickKey(in);
    if (in.ConsumeBool()) {
        const int value = in.ConsumeIntegral<int>();
        fp_analyse_add_int(h.event, key.c_str(), value);
        if (h.event) h.model.add({key, value, kUnknownTs});
    } else {
        const std::string value = in.ConsumeRandomLengthString(12).c_str();
        fp_analyse_add_str(h.event, key.c_str(), value.c_str());
        if (h.event) h.model.add({key, value, kUnknownTs});
    }
}

// The by-name cache as the library must hold it (no more unknown names than fit: the deep
// target fills it).
std::map<std::string, Model> gCache;

void checkCached(const std::string& name) {
    std::lock_guard<std::mutex> lock(FingerprintAnalysis::sDeferredMutex);
    CHECK(FingerprintAnalysis::sDeferredCache.size() == gCache.size());
    const auto entry = FingerprintAnalysis::sDeferredCache.find(name);
    const auto model = gCache.find(name);
    CHECK((entry == FingerprintAnalysis::sDeferredCache.end()) == (model == gCache.end()));
    if (model != gCache.end()) CHECK(entry->second.data.size() == model->second.points.size());
}

void addByName(FuzzedDataProvider& in) {
    const std::string name = pickName(in);
    const std::string key = pickKey(in);
    Model& model = gCache.emplace(name, Model{name, {}}).first->second;
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
        case 0: {
            const int value = in.ConsumeIntegral<int>();
            fp_analyse_add_int_deferred(name.c_str(), key.c_str(), value);
            model.add({key, value, kUnknownTs});
            break;
        }
        case 1: {
            const std::string value = in.ConsumeRandomLengthString(12).c_str();
            fp_analyse_add_str_deferred(name.c_str(), key.c_str(), value.c_str());
            model.add({key, value, kUnknownTs});
            break;
        }
        case 2: {  // the class's own timestamps
            const AnaData p{key, in.ConsumeIntegral<int>(), in.ConsumeIntegral<int32_t>()};
            FingerprintAnalysis::addDataToEvent(name, p);
            model.add(p);
            break;
        }
    }
    checkCached(name);
}

void reportByName(FuzzedDataProvider& in) {
    const std::string name = pickName(in);
    const bool viaClass = in.ConsumeBool();
    const auto entry = gCache.find(name);
    const bool hadPoints = entry != gCache.end() && !entry->second.points.empty();
    Model none{name, {}};
    reportAndCheck(entry != gCache.end() ? entry->second : none, [&] {
        if (viaClass) {
            FingerprintAnalysis::reportEventData(name);
        } else {
            fp_analyse_report_deferred(name.c_str());
        }
    });
    // An unknown name leaves the cache once it was reported with points.
    if (hadPoints && !isKnown(name)) gCache.erase(entry);
    checkCached(name);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // liblog drops every line before formatting it: the deep target formats them all.
    __android_log_set_minimum_priority(ANDROID_LOG_FATAL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    gSinkInstalled = true;
    gEngineReply.clear();
    FingerprintAnalysis::setReportCb(sink);
    FingerprintAnalysis::setEngineDataCb(nullptr);
    Handle handles[2];
    std::vector<FingerprintAnalysis> objects;
    std::vector<Model> objectModels;

    for (int op = 0; op < kMaxOperations && in.remaining_bytes() > 0; ++op) {
        switch (in.ConsumeIntegralInRange<int>(0, 10)) {
            case 0: {  // create a handle (a live one is reported first, as a host must)
                Handle& h = handles[in.ConsumeBool()];
                if (h.event) reportHandle(h);
                const std::string name = pickName(in);
                h.event = fp_analyse_create(name.c_str());
                h.model = Model{name, {}};
                break;
            }
            case 1:  // add to a handle (a null one stays silent)
                addToHandle(in, handles[in.ConsumeBool()]);
                break;
            case 2: {  // report a handle, or a null one
                Handle& h = handles[in.ConsumeBool()];
                if (h.event) {
                    reportHandle(h);
                } else {
                    fp_analyse_report(nullptr);
                }
                break;
            }
            case 3:
                addByName(in);
                break;
            case 4:
                reportByName(in);
                break;
            case 5: {  // a class-interface event, whose name may hold NUL
                objects.emplace_back(in.ConsumeBool() ? pickName(in)
                                                      : in.ConsumeRandomLengthString(12));
                objectModels.push_back(Model{objects.back().eventName, {}});
                break;
            }
            case 6: {  // add to one (past the bound is the deep target's: it costs)
                if (objects.empty()) break;
                const size_t i = in.ConsumeIntegralInRange<size_t>(0, objects.size() - 1);
                AnaData p{in.ConsumeRandomLengthString(12), in.ConsumeIntegral<int>(),
                          in.ConsumeIntegral<int64_t>()};
                if (p.ts == kUnknownTs) p.ts = 0;
                if (in.ConsumeBool()) p.value = in.ConsumeRandomLengthString(12);
                objects[i].addData(p);
                objectModels[i].add(p);
                CHECK(objects[i].data.size() == objectModels[i].points.size());
                break;
            }
            case 7: {  // report one, or take its text
                if (objects.empty()) break;
                const size_t i = in.ConsumeIntegralInRange<size_t>(0, objects.size() - 1);
                if (in.ConsumeBool()) {
                    checkText(objects[i].toJson(), objectModels[i], {});
                } else {
                    FingerprintAnalysis& object = objects[i];
                    reportAndCheck(objectModels[i], [&object] { object.reportData(); });
                    CHECK(object.data.empty());
                }
                break;
            }
            case 8: {  // the engine's reply: none to three points
                gEngineReply.clear();
                const int count = in.ConsumeIntegralInRange<int>(0, 3);
                for (int k = 0; k < count; ++k) {
                    gEngineReply.push_back(
                            {in.ConsumeRandomLengthString(8), in.ConsumeIntegral<int>(), k});
                }
                FingerprintAnalysis::setEngineDataCb(count > 0 ? engine : nullptr);
                break;
            }
            case 9:  // the sink on or off
                gSinkInstalled = !gSinkInstalled;
                FingerprintAnalysis::setReportCb(gSinkInstalled ? sink : nullptr);
                break;
            case 10: {  // null arguments change nothing
                fp_analyse_event* h = handles[in.ConsumeBool()].event;
                CHECK(fp_analyse_create(nullptr) == nullptr);
                fp_analyse_add_int(h, nullptr, 1);
                fp_analyse_add_str(h, "k", nullptr);
                fp_analyse_add_int_deferred(nullptr, "k", 1);
                fp_analyse_add_str_deferred("bootInfo", nullptr, "v");
                fp_analyse_report_deferred(nullptr);
                break;
            }
        }
    }
    for (Handle& h : handles) {
        if (h.event) reportHandle(h);
    }
    // Everything the input made goes again: the cache's entries and its table too.
    {
        std::lock_guard<std::mutex> lock(FingerprintAnalysis::sDeferredMutex);
        std::unordered_map<std::string, FingerprintAnalysis>().swap(
                FingerprintAnalysis::sDeferredCache);
    }
    gCache.clear();
    gEngineReply = {};
    return 0;
}
