// Many threads on the by-name path while the callbacks keep being replaced: no point may be
// lost, duplicated or torn. Count-based, so it runs the same under ThreadSanitizer.
#include <rapidjson/document.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fp_analyse_c.h"
#include "host_fixture.h"

namespace {

// Together the adders make 8 * 1500 = 12000 points, the total that the final sum must reach.
// Sequences have to stay below 100000 or the values of two threads would overlap.
constexpr int kAdders = 8;
constexpr int kAddsPerThread = 1500;
constexpr int kReporters = 2;
// An even count makes the last round, i = 2999, clear the engine callback, so none is left
// installed after the test.
constexpr int kReplacements = 3000;
const std::vector<std::string> kNames = {"bigCollect", "errInfo", "bootInfo", "enrollData"};

// Either reporter thread can run a sink, so the mutex guards the list while threads are running.
struct Delivered {
    std::mutex mutex;
    std::vector<std::string> texts;
};

class StressTest : public HostTest {};

// Point values encode thread and sequence: thread * 100000 + sequence.
TEST_F(StressTest, EveryPointIsDeliveredOnceOrStillCachedOrDroppedWithItsLine) {
    auto delivered = std::make_shared<Delivered>();
    // Each call makes a new callable over the same Delivered, so replacing the sink loses no text
    // already collected, and the captured shared_ptr keeps the list alive for as long as a sink
    // holds it.
    const auto makeSink = [delivered] {
        return [delivered](const std::string& json) {
            std::lock_guard<std::mutex> lock(delivered->mutex);
            delivered->texts.push_back(json);
        };
    };
    FingerprintAnalysis::setReportCb(makeSink());

    std::atomic<int> addersLeft{kAdders};
    std::vector<std::thread> threads;
    for (int t = 0; t < kAdders; ++t) {
        threads.emplace_back([t, &addersLeft] {
            for (int i = 0; i < kAddsPerThread; ++i) {
                // Neighbouring threads start on different names and each add moves to the next
                // one, so every name gets points from all adders at once.
                const std::string& name = kNames[(t + i) % kNames.size()];
                if (i % 2) {
                    fp_analyse_add_int_deferred(name.c_str(), "p", t * 100000 + i);
                } else {
                    fp_analyse_add_str_deferred(name.c_str(), "p",
                                                std::to_string(t * 100000 + i).c_str());
                }
            }
            // Reporters stop once this reaches zero, so points added after the last report of
            // their name stay in the cache and are counted there.
            --addersLeft;
        });
    }
    for (int r = 0; r < kReporters; ++r) {
        threads.emplace_back([r, &addersLeft] {
            for (size_t i = r; addersLeft > 0; ++i) {
                fp_analyse_report_deferred(kNames[i % kNames.size()].c_str());
            }
        });
    }
    threads.emplace_back([&makeSink] {
        for (int i = 0; i < kReplacements; ++i) {
            FingerprintAnalysis::setReportCb(makeSink());
            if (i % 2) {
                // Switching between no provider and a provider means a report may or may not carry
                // an "engine" point; the check below accepts both.
                FingerprintAnalysis::setEngineDataCb(nullptr);
            } else {
                FingerprintAnalysis::setEngineDataCb([](const std::string& name) {
                    return std::vector<AnaData>{{"engine", std::string(name), 1}};
                });
            }
        }
    });
    // After the joins nothing else appends, which is why the texts can be read below without their
    // mutex.
    for (std::thread& t : threads) t.join();

    // A multiset keeps repeated values, so a point delivered twice, or both delivered and cached,
    // shows up as a count of 2.
    std::multiset<int> seen;
    for (const std::string& json : delivered->texts) {
        rapidjson::Document doc;
        doc.Parse(json.data(), json.size());
        ASSERT_FALSE(doc.HasParseError()) << json;
        const std::string name = doc["event"].GetString();
        std::map<int, int> lastOfThread;
        for (auto m = doc["data"].MemberBegin(); m != doc["data"].MemberEnd(); ++m) {
            const rapidjson::Value& value = m->value["value"];
            if (std::string(m->name.GetString()) == "engine") {
                EXPECT_EQ(value.GetString(), name);  // the provider saw this very event
                continue;
            }
            const int v = value.IsInt() ? value.GetInt() : std::stoi(value.GetString());
            // The value alone tells which name it was added under: 300006 is thread 3, sequence 6,
            // and (3 + 6) % 4 = 1 gives "errInfo".
            EXPECT_EQ(kNames[(v / 100000 + v % 100000) % kNames.size()], name) << json;
            // Each thread's points keep their order within a report.
            EXPECT_LT(lastOfThread.emplace(v / 100000, -1).first->second, v % 100000);
            // The entry starts at -1 so that sequence 0 passes the first comparison.
            lastOfThread[v / 100000] = v % 100000;
            seen.insert(v);
        }
    }
    size_t cached = 0;
    {
        std::lock_guard<std::mutex> lock(FingerprintAnalysis::sDeferredMutex);
        for (const auto& [name, event] : FingerprintAnalysis::sDeferredCache) {
            for (const AnaData& p : event.data) {
                const int v = std::holds_alternative<int>(p.value)
                                      ? std::get<int>(p.value)
                                      : std::stoi(std::get<std::string>(p.value));
                seen.insert(v);
                ++cached;
            }
        }
    }
    size_t dropped = 0;
    for (const LogLine& line : Lines()) {
        // Each matching overflow line adds 1, standing for one dropped point.
        for (const std::string& name : kNames) dropped += line == OverflowLine(name);
    }
    EXPECT_EQ(seen.size() + dropped, size_t{kAdders} * kAddsPerThread);
    // The sum alone could hide one lost point behind one duplicate, so uniqueness is checked
    // separately.
    for (int v : seen) EXPECT_EQ(seen.count(v), 1u) << v;
    RecordProperty("delivered_texts", static_cast<int>(delivered->texts.size()));
    RecordProperty("cached_points", static_cast<int>(cached));
    RecordProperty("dropped_points", static_cast<int>(dropped));
    FingerprintAnalysis::setReportCb(nullptr);
}

}  // namespace
