// Speed of the writer and the add paths, beside JSON libraries and the floors that bound them.
// Run with --benchmark_repetitions and compare medians; scripts/bench.sh prints the ratios.
#include <android/log.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "boot_clock.h"
#include "counting_alloc.h"
#include "fp_analyse_c.h"
#include "peers.h"
#include "workloads.h"

namespace bench {
namespace {

// Reports allocations per iteration of the benchmark that owns it.
class AllocationCounter {
  public:
    explicit AllocationCounter(benchmark::State& state)
        : state_(state), start_(AllocationCount()) {}
    ~AllocationCounter() {
        state_.counters["allocs"] =
                benchmark::Counter(static_cast<double>(AllocationCount() - start_),
                                   benchmark::Counter::kAvgIterations);
    }

  private:
    benchmark::State& state_;
    uint64_t start_;
};

FingerprintAnalysis* Record(fp_analyse_event* e) {
    return reinterpret_cast<FingerprintAnalysis*>(e);
}

// --- JSON text ------------------------------------------------------------------------------

template <typename Writer>
void WriteText(benchmark::State& state, Writer write) {
    const FingerprintAnalysis event = MakeWorkload(static_cast<Workload>(state.range(0)));
    state.SetLabel(kWorkloadNames[state.range(0)]);
    size_t bytes = 0;
    AllocationCounter allocations(state);
    for (auto _ : state) {
        std::string text = write(event);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_ToJson(benchmark::State& state) {
    WriteText(state, [](const FingerprintAnalysis& e) { return e.toJson(); });
}
void BM_RapidJson(benchmark::State& state) { WriteText(state, RapidJsonText); }
void BM_RapidJsonValidating(benchmark::State& state) { WriteText(state, RapidJsonValidatingText); }
void BM_Nlohmann(benchmark::State& state) { WriteText(state, NlohmannText); }
BENCHMARK(BM_ToJson)->DenseRange(0, 3);

// d over 64 events of other characters in turn, not one text repeated: what the branch
// predictor cannot learn from the benchmark's repetition.
void BM_ToJsonDistinctCjk(benchmark::State& state) {
    std::vector<FingerprintAnalysis> events;
    for (int v = 0; v < 64; ++v) events.push_back(MakeWorkload(kCjk, v));
    size_t next = 0;
    for (auto _ : state) {
        std::string text = events[next].toJson();
        next = (next + 1) % events.size();
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_ToJsonDistinctCjk);
BENCHMARK(BM_RapidJson)->DenseRange(0, 2);
BENCHMARK(BM_RapidJsonValidating)->Arg(3);
BENCHMARK(BM_Nlohmann)->DenseRange(0, 2);

// Time per byte of texts just below and just above the writer's 3,840-byte scratch, and far
// above it: 20 points whose values are N bytes each.
void BM_ToJsonSized(benchmark::State& state) {
    const FingerprintAnalysis event = MakeSizedEvent(20, static_cast<size_t>(state.range(0)));
    size_t bytes = 0;
    AllocationCounter allocations(state);
    for (auto _ : state) {
        std::string text = event.toJson();
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetLabel(std::to_string(bytes) + " bytes");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ToJsonSized)->Arg(100)->Arg(120)->Arg(150)->Arg(170)->Arg(1000)->Arg(10000);

// Floor for any writer: copying the finished text once.
void BM_FloorMemcpyText(benchmark::State& state) {
    const std::string text = MakeWorkload(static_cast<Workload>(state.range(0))).toJson();
    std::vector<char> out(text.size());
    state.SetLabel(kWorkloadNames[state.range(0)]);
    for (auto _ : state) {
        benchmark::DoNotOptimize(out.data());
        std::memcpy(out.data(), text.data(), text.size());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FloorMemcpyText)->DenseRange(0, 3);

// --- adding points --------------------------------------------------------------------------

// Below the bound: the event is emptied (keeping its buffer) before it would overflow.
constexpr int kRefill = 150;

void BM_AddInt(benchmark::State& state) {
    fp_analyse_event* event = fp_analyse_create("unlockSpeedOpticalScreenOff");
    int i = 0;
    AllocationCounter allocations(state);
    for (auto _ : state) {
        fp_analyse_add_int(event, "quality", i);
        if (++i == kRefill) Record(event)->data.clear(), i = 0;
    }
    Record(event)->data.clear();
    fp_analyse_report(event);
}
BENCHMARK(BM_AddInt);

void BM_AddIntDeferred(benchmark::State& state) {
    // All threads add under one name; the record is emptied before it reaches the bound.
    int i = 0;
    AllocationCounter allocations(state);
    for (auto _ : state) {
        fp_analyse_add_int_deferred("unlockSpeedOpticalScreenOff", "quality", i);
        if (++i == kRefill / state.threads()) {
            std::lock_guard<std::mutex> lock(FingerprintAnalysis::sDeferredMutex);
            FingerprintAnalysis::sDeferredCache.at("unlockSpeedOpticalScreenOff").data.clear();
            i = 0;
        }
    }
}
BENCHMARK(BM_AddIntDeferred)->Threads(1)->Threads(4)->UseRealTime();

void BM_AddData(benchmark::State& state) {
    const bool atBound = state.range(0) != 0;
    state.SetLabel(atBound ? "at_bound" : "below_bound");
    FingerprintAnalysis event("unlockSpeedOpticalScreenOff");
    const AnaData point{"quality", 87, 12345678901234};
    if (atBound) {
        for (size_t k = 0; k < FingerprintAnalysis::kMaxDataCount; ++k) event.addData(point);
    }
    int i = 0;
    for (auto _ : state) {
        event.addData(point);
        if (!atBound && ++i == kRefill) event.data.clear(), i = 0;
    }
}
BENCHMARK(BM_AddData)->Arg(0)->Arg(1);

// Floors of an add: one clock read, one push_back of a point.
void BM_FloorClock(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(BootNs());
}
BENCHMARK(BM_FloorClock);

void BM_FloorPushBack(benchmark::State& state) {
    std::vector<AnaData> points;
    points.reserve(kRefill);
    const AnaData point{"quality", 87, 12345678901234};
    for (auto _ : state) {
        points.push_back(point);
        if (points.size() == kRefill) points.clear();
    }
}
BENCHMARK(BM_FloorPushBack);

void BM_FloorEraseFront(benchmark::State& state) {
    std::vector<AnaData> points(FingerprintAnalysis::kMaxDataCount,
                                AnaData{"quality", 87, 12345678901234});
    const AnaData point{"quality", 87, 12345678901234};
    for (auto _ : state) {
        points.erase(points.begin());
        points.push_back(point);
    }
}
BENCHMARK(BM_FloorEraseFront);

// --- a whole event by handle ----------------------------------------------------------------

constexpr int kEventPoints = 100;

void BM_HandleEvent(benchmark::State& state) {
    FingerprintAnalysis::setReportCb(
            [](const std::string& json) { benchmark::DoNotOptimize(json.data()); });
    AllocationCounter allocations(state);
    for (auto _ : state) {
        fp_analyse_event* event = fp_analyse_create("unlockSpeedOpticalScreenOff");
        fp_analyse_add_int(event, "fingerprintWake", 0);
        for (int i = 1; i < kEventPoints - 1; ++i) fp_analyse_add_int(event, "quality", i);
        fp_analyse_add_int(event, "offSpeedExit", kEventPoints);
        fp_analyse_report(event);
    }
    FingerprintAnalysis::setReportCb(nullptr);
}
BENCHMARK(BM_HandleEvent);

// --- a two-point report with a sink and an engine provider, by handle and by name ----------

void InstallSinkAndEngine() {
    FingerprintAnalysis::setReportCb(
            [](const std::string& json) { benchmark::DoNotOptimize(json.data()); });
    FingerprintAnalysis::setEngineDataCb(
            [](const std::string&) { return std::vector<AnaData>{{"engineMs", 3, 3}}; });
}

void BM_ReportHandle(benchmark::State& state) {
    if (state.thread_index() == 0) InstallSinkAndEngine();
    AllocationCounter allocations(state);
    for (auto _ : state) {
        fp_analyse_event* event = fp_analyse_create("bootInfo");
        fp_analyse_add_int(event, "openHalTime", 1);
        fp_analyse_add_int(event, "addServiceTime", 2);
        fp_analyse_report(event);
    }
}
BENCHMARK(BM_ReportHandle)->Threads(1)->Threads(2)->Threads(4)->UseRealTime();

// Every thread fills and reports the same name: the cache's lock is what threads share.
void BM_ReportByName(benchmark::State& state) {
    if (state.thread_index() == 0) InstallSinkAndEngine();
    AllocationCounter allocations(state);
    for (auto _ : state) {
        fp_analyse_add_int_deferred("bootInfo", "openHalTime", 1);
        fp_analyse_add_int_deferred("bootInfo", "addServiceTime", 2);
        fp_analyse_report_deferred("bootInfo");
    }
}
BENCHMARK(BM_ReportByName)->Threads(1)->Threads(2)->Threads(4)->UseRealTime();

// Its floor: the clock reads, the points pushed into a vector and RapidJSON's text of them.
void BM_FloorHandleEvent(benchmark::State& state) {
    for (auto _ : state) {
        FingerprintAnalysis event("unlockSpeedOpticalScreenOff");
        event.data.push_back({"fingerprintWake", 0, BootNs()});
        for (int i = 1; i < kEventPoints - 1; ++i) event.data.push_back({"quality", i, BootNs()});
        event.data.push_back({"offSpeedExit", kEventPoints, BootNs()});
        std::string text = RapidJsonText(event);
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_FloorHandleEvent);

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
    // Lines below FATAL are dropped inside liblog, so the benchmarks time the library, not I/O.
    __android_log_set_minimum_priority(ANDROID_LOG_FATAL);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
