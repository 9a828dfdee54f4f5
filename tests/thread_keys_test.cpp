// The library keeps nothing for a thread but a trivially destructible thread_local and creates
// no pthread key: it touches no key of another component, also when the process has none left,
// and a thread whose first call comes in the last round of key destructors leaves nothing
// behind. Each case runs in a forked child.
#include <android/log.h>
#include <limits.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "FingerprintAnalysis.h"
#include "child_process.h"
#include "fp_analyse_c.h"
#include "heap_in_use.h"
#include "host_logger.h"
#include "recording_host.h"

namespace {

using aidl::vendor::tesk::hardware::biometrics::fingerprint::FingerprintAnalysis;

// Every interface once: a handle, by name from C, a class record and by name from C++.
void UseEveryInterface() {
    fp_analyse_event* event = fp_analyse_create("errInfo");
    fp_analyse_add_int(event, "err_type", 1);
    fp_analyse_add_str(event, "err_info", "a long enough text to live on the heap");
    fp_analyse_report(event);
    fp_analyse_add_int_deferred("unlockSpeedOpticalScreenOff", "fingerprintWake", 1);
    fp_analyse_add_int_deferred("unlockSpeedOpticalScreenOff", "offSpeedExit", 0);
    fp_analyse_report_deferred("unlockSpeedOpticalScreenOff");
    FingerprintAnalysis record("bootInfo");
    record.addData({"openHalTime", 1, 10});
    record.addData({"addServiceTime", 2, 20});
    record.reportData();
    FingerprintAnalysis::addDataToEvent("enrollInfo", {"enrollError", 3, 30});
    FingerprintAnalysis::reportEventData("enrollInfo");
}

TEST(ThreadKeys, NoneLeftForTheProcessTouchesNoKeyOfAnother) {
    EXPECT_TRUE(ReturnsInChild([] {
        recordinghost::Install();
        hostlogger::Install(nullptr);  // the lines are kept, not printed
        std::vector<pthread_key_t> keys;
        for (pthread_key_t key; pthread_key_create(&key, nullptr) == 0;) keys.push_back(key);
        ASSERT_GT(keys.size(), 0u);
        static int mine;
        const auto setAll = [&] {
            for (pthread_key_t key : keys) pthread_setspecific(key, &mine);
        };
        const auto expectAll = [&] {
            for (pthread_key_t key : keys) EXPECT_EQ(pthread_getspecific(key), &mine) << key;
        };
        setAll();
        UseEveryInterface();
        expectAll();
        // A thread of its own (libc++'s std::thread needs a key of its own to start).
        static std::function<void()> inOther;
        inOther = [&] {
            setAll();
            UseEveryInterface();
            expectAll();
        };
        pthread_t other;
        ASSERT_EQ(pthread_create(
                          &other, nullptr,
                          [](void*) -> void* {
                              inOther();
                              return nullptr;
                          },
                          nullptr),
                  0);
        pthread_join(other, nullptr);
        EXPECT_EQ(recordinghost::Reports().size(), 8u);
    }));
}

pthread_key_t gRearmed;

// Runs again in each round of key destructors, and calls the library in the last one.
void CallInTheLastRound(void* value) {
    const auto round = reinterpret_cast<uintptr_t>(value);
    if (round < PTHREAD_DESTRUCTOR_ITERATIONS) {
        pthread_setspecific(gRearmed, reinterpret_cast<void*>(round + 1));
        return;
    }
    UseEveryInterface();
}

void ThreadsCallingInTheLastRound(int count) {
    for (int i = 0; i < count; ++i) {
        std::thread thread([] { pthread_setspecific(gRearmed, reinterpret_cast<void*>(1)); });
        thread.join();
    }
}

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define FPA_UNDER_TSAN 1
#endif
#endif

TEST(ThreadKeys, FirstCallInTheLastDestructorRoundLeavesNothing) {
#if defined(FPA_UNDER_TSAN) || defined(__SANITIZE_THREAD__)
    // ThreadSanitizer tears its own state of a thread down before the last round of key
    // destructors, and faults in instrumented code run there.
    GTEST_SKIP() << "ThreadSanitizer cannot run code in the last key-destructor round";
#endif
    EXPECT_TRUE(ReturnsInChild([] {
        recordinghost::Install();
        __android_log_set_minimum_priority(ANDROID_LOG_FATAL);  // nothing printed or kept
        static std::atomic<int> delivered{0};  // counted, not kept: the heap is measured
        FingerprintAnalysis::setReportCb([](const std::string&) { ++delivered; });
        ASSERT_EQ(pthread_key_create(&gRearmed, CallInTheLastRound), 0);
        ThreadsCallingInTheLastRound(2);  // the cache's entries and the key's room exist now
        const size_t before = HeapInUse();
        ThreadsCallingInTheLastRound(100);
        EXPECT_LT(HeapInUse(), before + 4 * 1024);
        EXPECT_EQ(delivered, 102 * 4);
    }));
}

}  // namespace
