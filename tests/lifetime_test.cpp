// Thread exit and process exit are ordinary moments for a host: a thread_local destructor, a
// thread-specific key's destructor, an atexit handler or a static's destructor may add and
// report, by name and by handle, at any point of a thread's or the process's end. Each
// case runs in a forked child with a deadline; a memory fault ends the child (and the sanitizer
// builds report it).
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "alloc_hook.h"
#include "child_process.h"
#include "fp_analyse_c.h"
#include "host_fixture.h"
#include "param_names.h"

namespace {

using aidl::vendor::tesk::hardware::biometrics::fingerprint::FingerprintAnalysis;

std::atomic<int> gDelivered{0};

// Counts the points of the flushes' reports (threads that flush by name at once may share a
// report); the events that touch the library beforehand go uncounted.
void CountingSink(const std::string& json) {
    if (json.find("\"event\":\"bootInfo\"") == std::string::npos &&
        json.find("\"event\":\"errInfo\"") == std::string::npos) {
        return;
    }
    for (size_t at = 0; (at = json.find("\"ts\":", at)) != std::string::npos; ++at) ++gDelivered;
}

void ByName(const char* name, const char* first, const char* last) {
    fp_analyse_add_int_deferred(name, first, 1);
    fp_analyse_add_int_deferred(name, last, 2);
    fp_analyse_report_deferred(name);
}
void ByHandle(const char* name, const char* first, const char* last) {
    fp_analyse_event* e = fp_analyse_create(name);
    fp_analyse_add_int(e, first, 1);
    fp_analyse_add_str(e, last, "exit");
    fp_analyse_report(e);
}

// What a host flushes at such a moment.
void FlushByName() { ByName("bootInfo", "openHalTime", "addServiceTime"); }
void FlushByHandle() { ByHandle("errInfo", "err_type", "err_info"); }
void FlushBoth() {
    FlushByName();
    FlushByHandle();
}

// The library is used before the host's object is made, so state of the library's with an
// ordinary thread_local destructor would be destroyed before it.
void TouchLibrary() {
    ByName("unlockSpeedCapacitiveScreenOff", "fingerprintWake", "offSpeedExit");
    ByHandle("halActiveInfo", "info_type", "info_msg");
}

struct FlushesWhenDestroyed {
    std::function<void()> flush;
    ~FlushesWhenDestroyed() {
        if (flush) flush();
    }
};

struct Lifetime {
    const char* label;
    std::function<void()> run;  // in the child; fails the child unless the flushes arrived
};

void PrintTo(const Lifetime& l, std::ostream* os) { *os << l.label; }

// Runs `flush` from the destructor of a thread_local of `threads` threads. Nothing stays of
// their calls, the flush's included.
void AtThreadExit(int threads, void (*flush)(), int pointsEach) {
    const long long before = allochook::LiveBytes();
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) {
        pool.emplace_back([flush] {
            thread_local FlushesWhenDestroyed host;
            host.flush = flush;
            TouchLibrary();
        });
    }
    for (std::thread& t : pool) t.join();
    EXPECT_EQ(gDelivered, threads * pointsEach);
    logcapture::Clear();
    if (allochook::Available()) {
        EXPECT_LE(allochook::LiveBytes() - before, 16 * 1024);
    }
}

// Runs `flush` from a thread-specific key's destructor, after every thread_local destructor of
// the thread.
void AtKeyDestructor(void (*flush)()) {
    static void (*sFlush)() = flush;
    std::thread([] {
        TouchLibrary();
        pthread_key_t key;
        ASSERT_EQ(pthread_key_create(&key, [](void*) { sFlush(); }), 0);
        pthread_setspecific(key, &key);
    }).join();
    EXPECT_EQ(gDelivered, 4);
}

// Exits the child through exit(): `registerFlush` arranges for the flush to run during it, and
// the child fails unless both reports arrived.
void AtProcessExit(void (*registerFlush)()) {
    TouchLibrary();
    registerFlush();
    fflush(nullptr);
    std::exit(0);
}

void CheckExitFlush() {
    FlushBoth();
    if (gDelivered != 4) _exit(3);
}

const Lifetime kLifetimes[] = {
        {"ThreadLocalDestructorByName", [] { AtThreadExit(1, FlushByName, 2); }},
        {"ThreadLocalDestructorByHandle", [] { AtThreadExit(1, FlushByHandle, 2); }},
        {"ThreadLocalDestructorsOn100Threads", [] { AtThreadExit(100, FlushBoth, 4); }},
        {"KeyDestructorAfterTheLibrarys", [] { AtKeyDestructor(FlushBoth); }},
        {"AtexitHandler", [] { AtProcessExit([] { std::atexit(CheckExitFlush); }); }},
        {"StaticDestructor",
         [] {
             AtProcessExit([] {
                 static FlushesWhenDestroyed host;
                 host.flush = CheckExitFlush;
             });
         }},
        {"MainThreadLocalDestructor",
         [] {
             AtProcessExit([] {
                 thread_local FlushesWhenDestroyed host;
                 host.flush = CheckExitFlush;
             });
         }},
};

class LifetimeTest : public HostTest, public ::testing::WithParamInterface<Lifetime> {};

TEST_P(LifetimeTest, FlushArrivesAndTouchesNothingDestroyed) {
    EXPECT_TRUE(ReturnsInChild([] {
        gDelivered = 0;
        FingerprintAnalysis::setReportCb(CountingSink);
        FingerprintAnalysis::setEngineDataCb(nullptr);  // the fixture's is for one thread
        GetParam().run();
    }));
}

INSTANTIATE_TEST_SUITE_P(Moments, LifetimeTest, ::testing::ValuesIn(kLifetimes), ByLabel());

}  // namespace
