// toJson in a fresh process against the same call warmed up: the first texts of a process are
// written into a scratch and a result that the heap has just placed, so a copy whose source
// and destination the heap happens to place a multiple of 4 KiB apart (which some x86-64
// cores copy many times slower) would show here and not in a benchmark's loop. Prints the
// median time of texts 2 to 101 in each of 20 fresh processes, and of 100 texts after 20,000.
// `scripts/bench.sh --fresh` runs it.
#include <android/log.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "workloads.h"

namespace {

double MedianNs(const bench::FingerprintAnalysis& event, int texts) {
    std::vector<double> ns;
    for (int i = 0; i < texts; ++i) {
        const auto start = std::chrono::steady_clock::now();
        std::string text = event.toJson();
        const auto stop = std::chrono::steady_clock::now();
        ns.push_back(std::chrono::duration<double, std::nano>(stop - start).count());
        if (text.empty()) return 0;
    }
    std::nth_element(ns.begin(), ns.begin() + texts / 2, ns.end());
    return ns[static_cast<size_t>(texts / 2)];
}

}  // namespace

int main() {
    __android_log_set_minimum_priority(ANDROID_LOG_FATAL);
    for (int w : {bench::kLarge, bench::kEscaped, bench::kCjk}) {
        std::vector<double> fresh;
        for (int process = 0; process < 20; ++process) {
            int pipeFds[2];
            if (pipe(pipeFds) != 0) return 1;
            const pid_t child = fork();
            if (child == 0) {
                const auto event = bench::MakeWorkload(static_cast<bench::Workload>(w));
                (void)event.toJson();  // the first, as the heap first places its blocks
                const double ns = MedianNs(event, 100);
                (void)!write(pipeFds[1], &ns, sizeof ns);
                _exit(0);
            }
            double ns = 0;
            (void)!read(pipeFds[0], &ns, sizeof ns);
            close(pipeFds[0]);
            close(pipeFds[1]);
            waitpid(child, nullptr, 0);
            fresh.push_back(ns);
        }
        std::sort(fresh.begin(), fresh.end());
        const auto event = bench::MakeWorkload(static_cast<bench::Workload>(w));
        MedianNs(event, 20000);
        const double warmed = MedianNs(event, 100);
        std::printf("| %s | %.0f | %.0f | %.0f | %.2f |\n", bench::kWorkloadNames[w],
                    fresh[fresh.size() / 2], fresh.back(), warmed,
                    fresh[fresh.size() / 2] / warmed);
    }
    return 0;
}
