// Time per byte of long texts, from 100 B to 8 MiB, for each kind of content: the writer beside
// RapidJSON's Writer into a fresh buffer and into one reused from text to text. For valid
// non-ASCII text the peer checks UTF-8 too (kWriteValidateEncodingFlag); for ill-formed input
// it cannot (the validating Writer stops at the first bad byte), so the plain Writer, which
// copies the bad bytes, is the peer there. `scripts/bench.sh --large` prints the table.
#include <android/log.h>
#include <benchmark/benchmark.h>

#include <string>

#include "peers.h"
#include "workloads.h"

namespace bench {
namespace {

using Write = std::string (*)(const FingerprintAnalysis&);

std::string ToJson(const FingerprintAnalysis& e) { return e.toJson(); }

bool Validating(Content c) { return c == kCjkText; }

void Run(benchmark::State& state, Write write) {
    const auto content = static_cast<Content>(state.range(0));
    const FingerprintAnalysis event = MakeTextEvent(content, static_cast<size_t>(state.range(1)));
    size_t bytes = 0;
    for (auto _ : state) {
        std::string text = write(event);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetLabel(kContentNames[content]);
    state.counters["text_bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_TextToJson(benchmark::State& state) { Run(state, ToJson); }
void BM_TextRapidJson(benchmark::State& state) {
    Run(state,
        Validating(static_cast<Content>(state.range(0))) ? RapidJsonValidatingText : RapidJsonText);
}
void BM_TextRapidJsonReused(benchmark::State& state) {
    Run(state, Validating(static_cast<Content>(state.range(0))) ? RapidJsonValidatingReusedText
                                                                : RapidJsonReusedText);
}

// Input sizes: within the 3,840-byte scratch, around its edge (3,500 and 4,500) and far beyond.
void Sizes(benchmark::internal::Benchmark* b) {
    for (int content = 0; content < 4; ++content) {
        for (long size : {100L, 1000L, 3500L, 4500L, 10000L, 30000L, 66000L, 131072L, 262144L,
                          393216L, 524288L, 1L << 20, 8L << 20}) {
            b->Args({content, size});
        }
    }
}

BENCHMARK(BM_TextToJson)->Apply(Sizes);
BENCHMARK(BM_TextRapidJson)->Apply(Sizes);
BENCHMARK(BM_TextRapidJsonReused)->Apply(Sizes);
#if defined(FPA_HAVE_YYJSON)
void BM_TextYyjsonPooled(benchmark::State& state) { Run(state, YyjsonPooledText); }
BENCHMARK(BM_TextYyjsonPooled)->Apply(Sizes);
#endif

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
    __android_log_set_minimum_priority(ANDROID_LOG_FATAL);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
