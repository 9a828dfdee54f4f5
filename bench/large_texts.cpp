// Time per byte of long texts, from 100 B to 8 MiB, for each kind of content. A cell writes
// distinct events in turn, as many as fit in 48 MB (at most 1024), as a device writes each text
// once: one text written over and over teaches the branch predictor its escapes. Each call writes
// the next event and frees its text, and nothing else is allocated between calls.
//
// Writers: toJson; RapidJSON's Writer into a fresh buffer and into one the thread keeps
// (validating where the text is well-formed and not ASCII; for ill-formed text the validating
// Writer stops at the first bad byte, so the plain one, which copies bad bytes, is the peer);
// yyjson over a pool (with FPA_YYJSON_DIR); and the floor of a checked copy: simdjson's UTF-8
// check (its westmere kernel) over the strings and a memcpy of the text, into a kept buffer and
// into a new string (with simdjson).
// "Repeated" cells write one event over and over, for comparison only.
//
// Benchmarks are named Writer/content/size/mode. `scripts/bench.sh --large` runs each in a
// process of its own, so that no cell inherits another's heap, and prints the table.
#include <android/log.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "peers.h"
#include "workloads.h"

#if defined(FPA_HAVE_SIMDJSON)
#include <simdjson.h>
#endif

namespace bench {
namespace {

using Write = std::string (*)(const FingerprintAnalysis&);

std::string ToJson(const FingerprintAnalysis& e) { return e.toJson(); }

// The events of one cell, built once for every writer of it.
const std::vector<FingerprintAnalysis>& Events(Content content, size_t size, bool distinct) {
    static std::vector<FingerprintAnalysis> events;
    static std::string cell;
    const std::string key =
            std::to_string(content) + "/" + std::to_string(size) + "/" + std::to_string(distinct);
    if (cell != key) {
        events.clear();
        const size_t count =
                distinct ? std::max<size_t>(1, std::min<size_t>(1024, (48u << 20) / size)) : 1;
        // Reserved: a vector's old buffers freed as it grows can be mapped chunks, and freeing
        // one raises glibc's mmap and trim thresholds, which a host that never freed one has not.
        events.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            events.push_back(MakeTextEvent(content, size, static_cast<unsigned>(i)));
        }
        cell = key;
    }
    return events;
}

void Run(benchmark::State& state, Content content, size_t size, bool distinct, Write write) {
    const std::vector<FingerprintAnalysis>& events = Events(content, size, distinct);
    size_t next = 0, bytes = 0;
    for (auto _ : state) {
        std::string text = write(events[next]);
        next = next + 1 == events.size() ? 0 : next + 1;
        bytes += text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["text_bytes"] =
            static_cast<double>(bytes) / static_cast<double>(state.iterations());
    state.counters["events"] = static_cast<double>(events.size());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

#if defined(FPA_HAVE_SIMDJSON)
// Every string checked as UTF-8 sixteen bytes at a time and the whole text copied: what a writer
// must at least do, without escapes. Into a buffer the thread keeps, or (`fresh`) into a new
// string freed after each call, as a writer's text is.
void RunCheckedCopy(benchmark::State& state, Content content, size_t size, bool distinct,
                    bool fresh) {
    const std::vector<FingerprintAnalysis>& events = Events(content, size, distinct);
    const simdjson::implementation* westmere =
            simdjson::get_available_implementations()["westmere"];
    if (westmere == nullptr || !westmere->supported_by_runtime_system()) {
        state.SkipWithError("simdjson's westmere kernel is not available on this CPU");
        return;
    }
    std::vector<std::string> texts;
    size_t longest = 0;
    for (const FingerprintAnalysis& e : events) {
        texts.push_back(e.toJson());
        longest = std::max(longest, texts.back().size());
    }
    std::vector<char> copy(longest);
    size_t next = 0, bytes = 0;
    for (auto _ : state) {
        bool valid = true;
        for (const AnaData& p : events[next].data) {
            if (const std::string* s = std::get_if<std::string>(&p.value)) {
                valid &= westmere->validate_utf8(s->data(), s->size());
            }
        }
        if (fresh) {
            std::string text(texts[next]);
            benchmark::DoNotOptimize(text.data());
        } else {
            std::memcpy(copy.data(), texts[next].data(), texts[next].size());
        }
        bytes += texts[next].size();
        next = next + 1 == events.size() ? 0 : next + 1;
        benchmark::DoNotOptimize(valid);
        benchmark::ClobberMemory();
    }
    state.counters["text_bytes"] =
            static_cast<double>(bytes) / static_cast<double>(state.iterations());
    state.counters["events"] = static_cast<double>(events.size());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
#endif

// Within the 3,840-byte scratch, past it, and up to the sizes where the heap's thresholds and
// the caches show.
constexpr size_t kSizes[] = {100, 1000, 3800, 10000, 30000, 65536, 262144, 1u << 20, 8u << 20};

void Register() {
    for (int c = 0; c < kContentCount; ++c) {
        const auto content = static_cast<Content>(c);
        const bool validating = WellFormedNonAscii(content);
        for (const size_t size : kSizes) {
            const std::string cell = std::string(kContentNames[c]) + "/" + std::to_string(size);
            const auto add = [&](const char* writer, bool distinct, Write write) {
                benchmark::RegisterBenchmark(
                        (std::string(writer) + "/" + cell + (distinct ? "/distinct" : "/repeated"))
                                .c_str(),
                        [=](benchmark::State& s) { Run(s, content, size, distinct, write); });
            };
            add("ToJson", true, ToJson);
            add("ToJson", false, ToJson);
            add("RapidJson", true, validating ? RapidJsonValidatingText : RapidJsonText);
            add("RapidJsonPooled", true,
                validating ? RapidJsonValidatingReusedText : RapidJsonReusedText);
#if defined(FPA_HAVE_YYJSON)
            add("YyjsonPooled", true, YyjsonPooledText);
#endif
#if defined(FPA_HAVE_SIMDJSON)
            for (const bool fresh : {false, true}) {
                benchmark::RegisterBenchmark(
                        ((fresh ? "CheckedCopyFresh/" : "CheckedCopy/") + cell + "/distinct")
                                .c_str(),
                        [=](benchmark::State& s) {
                            RunCheckedCopy(s, content, size, true, fresh);
                        });
            }
#endif
        }
    }
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
    __android_log_set_minimum_priority(ANDROID_LOG_FATAL);
    bench::Register();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
