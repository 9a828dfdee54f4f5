// waitForCallbacks: a host empties the slots, waits, then unloads the code behind the callables
// while other threads go on reporting. Every case that could hang runs in a forked child with a
// deadline.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "FingerprintAnalysis.h"
#include "child_process.h"
#include "fp_analyse_c.h"
#include "host_logger.h"
#include "log_lines.h"
#include "recording_host.h"
#include "thread_end.h"
#include "thread_end_host.h"

namespace {

using aidl::vendor::tesk::hardware::biometrics::fingerprint::AnaData;
using aidl::vendor::tesk::hardware::biometrics::fingerprint::FingerprintAnalysis;

const LogLine kRefused = Error("waitForCallbacks: called from a callback, call ignored");
const LogLine kStillWaiting =
        Warn("waitForCallbacks: a callback that left its slot has not returned after 1 s, still "
             "waiting");

size_t Count(const std::vector<LogLine>& lines, const LogLine& line) {
    size_t n = 0;
    for (const LogLine& l : lines) n += l == line;
    return n;
}

void ReportHandle() {
    fp_analyse_event* event = fp_analyse_create("bootInfo");
    fp_analyse_add_int(event, "openHalTime", 1);
    fp_analyse_add_int(event, "addServiceTime", 2);
    fp_analyse_report(event);
}

void ReportByName() {
    fp_analyse_add_int_deferred("errInfo", "err_type", 1);
    fp_analyse_add_int_deferred("errInfo", "err_info", 2);
    fp_analyse_report_deferred("errInfo");
}

void Wait(const std::atomic<bool>& flag) {
    while (!flag) std::this_thread::yield();
}

class WaitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        recordinghost::Install();
        hostlogger::Install(nullptr);
        hostlogger::Clear();
    }
    void TearDown() override {
        hostlogger::Install(nullptr);
        recordinghost::ResetCallbacks();
    }
};

// --- unloading -------------------------------------------------------------------------------

#if defined(FPA_WAIT_PLUGIN)
// The README's recipe, 40 times: load the plugin, let six threads report through its callables
// by handle and by name, empty both slots, wait, unload. Without the wait a report still inside
// the old sink, or about to copy or destroy it, runs unmapped code.
TEST_F(WaitTest, PluginIsUnloadedWhileReportsRunOnSixThreads) {
    EXPECT_TRUE(ReturnsInChild(
            [] {
                std::atomic<bool> stop{false};
                std::vector<std::thread> reporters;
                for (int t = 0; t < 6; ++t) {
                    reporters.emplace_back([t, &stop] {
                        while (!stop) t % 2 ? ReportByName() : ReportHandle();
                    });
                }
                for (int round = 0; round < 40; ++round) {
                    void* plugin = dlopen(FPA_WAIT_PLUGIN, RTLD_NOW | RTLD_LOCAL);
                    ASSERT_NE(plugin, nullptr) << dlerror();
                    auto install = reinterpret_cast<void (*)(unsigned)>(
                            dlsym(plugin, "fpa_plugin_install"));
                    auto uninstall =
                            reinterpret_cast<void (*)()>(dlsym(plugin, "fpa_plugin_uninstall"));
                    auto calls = reinterpret_cast<long (*)()>(dlsym(plugin, "fpa_plugin_calls"));
                    install(200 + 100 * (round % 5));
                    while (calls() < 3) std::this_thread::yield();
                    uninstall();
                    FingerprintAnalysis::waitForCallbacks();
                    ASSERT_EQ(dlclose(plugin), 0);
                    // Really gone: the next report that ran its code would fault.
                    ASSERT_EQ(dlopen(FPA_WAIT_PLUGIN, RTLD_NOW | RTLD_NOLOAD), nullptr);
                }
                stop = true;
                for (std::thread& thread : reporters) thread.join();
            },
            120));
}
#endif

// --- refused where a wait would wait for itself ------------------------------------------------

TEST_F(WaitTest, SinkThatEmptiesItsSlotAndWaitsIsRefused) {
    EXPECT_TRUE(ReturnsInChild([] {
        FingerprintAnalysis::setReportCb([](const std::string& json) {
            recordinghost::Record(json);
            FingerprintAnalysis::setReportCb(nullptr);
            FingerprintAnalysis::waitForCallbacks();
        });
        ReportHandle();
        EXPECT_EQ(recordinghost::Reports().size(), 1u);
        EXPECT_EQ(Count(hostlogger::Lines(), kRefused), 1u);
        FingerprintAnalysis::waitForCallbacks();  // outside any callback: returns
    }));
}

// A by-name report waits, from its sink or from the host's logger on its line under the lock,
// while another thread, inside the old sink of a handle report, waits for the by-name lock that
// the first holds: a wait would never return.
enum class WaitsIn { kSink, kLogger };

class WaitBehindTheLockTest : public WaitTest, public ::testing::WithParamInterface<WaitsIn> {};

std::atomic<bool> gByNameInside{false}, gHandleInSink{false};
std::thread::id gByNameThread;

// The by-name side, once the handle's thread is inside the old sink and about to block.
void WaitOnTheByNameSide() {
    gByNameInside = true;
    Wait(gHandleInSink);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the other blocks
    FingerprintAnalysis::setReportCb(nullptr);
    FingerprintAnalysis::waitForCallbacks();
}

TEST_P(WaitBehindTheLockTest, IsRefused) {
    const WaitsIn where = GetParam();
    EXPECT_TRUE(ReturnsInChild([where] {
        gByNameThread = std::this_thread::get_id();
        FingerprintAnalysis::setReportCb([where](const std::string& json) {
            recordinghost::Record(json);
            if (std::this_thread::get_id() != gByNameThread) {  // the handle's report
                gHandleInSink = true;
                Wait(gByNameInside);
                fp_analyse_add_int_deferred("halActiveInfo", "info_type", 1);  // waits
            } else if (where == WaitsIn::kSink) {
                WaitOnTheByNameSide();
            }
        });
        if (where == WaitsIn::kLogger) {
            hostlogger::Install([](const LogLine& line) {
                if (std::this_thread::get_id() == gByNameThread &&
                    line.text.rfind("reportData via sReportCb", 0) == 0) {
                    WaitOnTheByNameSide();
                }
            });
        }
        std::thread handle(ReportHandle);
        ReportByName();
        handle.join();
        hostlogger::Install(nullptr);
        EXPECT_EQ(Count(hostlogger::Lines(), kRefused), 1u);
        EXPECT_EQ(recordinghost::Cached("halActiveInfo"), 1);
        // The by-name report had copied its sink before the logger's line: it delivers.
        EXPECT_EQ(recordinghost::Reports().size(), 2u);
    }));
}

INSTANTIATE_TEST_SUITE_P(Where, WaitBehindTheLockTest,
                         ::testing::Values(WaitsIn::kSink, WaitsIn::kLogger),
                         [](const ::testing::TestParamInfo<WaitsIn>& info) {
                             return info.param == WaitsIn::kSink ? "Sink" : "Logger";
                         });

// The host's logger, on a line a by-name report writes under its lock, is host code too.
TEST_F(WaitTest, LoggerOnALineOfTheLibraryIsRefused) {
    EXPECT_TRUE(ReturnsInChild([] {
        hostlogger::Install([](const LogLine& line) {
            if (line == EntryLine("errInfo", 2)) FingerprintAnalysis::waitForCallbacks();
        });
        ReportByName();
        hostlogger::Install(nullptr);
        EXPECT_EQ(Count(hostlogger::Lines(), kRefused), 1u);
        EXPECT_EQ(recordinghost::Reports().size(), 1u);
    }));
}

// A callable's copy, made by a setter, runs host code as well.
TEST_F(WaitTest, CallableCopyOfASetterIsRefused) {
    struct WaitsWhenCopied {
        WaitsWhenCopied() = default;
        WaitsWhenCopied(const WaitsWhenCopied&) { FingerprintAnalysis::waitForCallbacks(); }
        void operator()(const std::string& json) const { recordinghost::Record(json); }
    };
    EXPECT_TRUE(ReturnsInChild([] {
        const FingerprintAnalysis::ReportCb sink{WaitsWhenCopied()};
        hostlogger::Clear();
        FingerprintAnalysis::setReportCb(sink);
        EXPECT_EQ(Count(hostlogger::Lines(), kRefused), 1u);
    }));
}

// --- what a wait waits for -------------------------------------------------------------------

// It returns only once the report inside the old sink has left it, and warns once after about a
// second.
TEST_F(WaitTest, WaitsForTheOldSinkAndWarnsAfterASecond) {
    EXPECT_TRUE(ReturnsInChild([] {
        static std::atomic<bool> inSink{false}, leftSink{false};
        FingerprintAnalysis::setReportCb([](const std::string& json) {
            inSink = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1300));
            recordinghost::Record(json);
            leftSink = true;
        });
        std::thread reporter(ReportHandle);
        Wait(inSink);
        FingerprintAnalysis::setReportCb(nullptr);
        FingerprintAnalysis::waitForCallbacks();
        EXPECT_TRUE(leftSink);
        EXPECT_EQ(Count(hostlogger::Lines(), kStillWaiting), 1u);
        reporter.join();
    }));
}

#if !defined(FPA_THREAD_END_WITHOUT_UNWIND)
// A cancellation pending on the waiting thread does not unwind the wait (which would end the
// process); it acts at the host's next cancellation point.
TEST_F(WaitTest, PendingCancellationActsAfterTheWait) {
#if defined(_LIBCPP_VERSION)
    GTEST_SKIP() << "glibc's cancellation does not unwind through libc++ here";
#endif
    EXPECT_TRUE(ReturnsInChild([] {
        static std::atomic<bool> inSink{false}, leftSink{false}, waited{false};
        FingerprintAnalysis::setReportCb([](const std::string&) {
            inSink = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            leftSink = true;
        });
        std::thread reporter(ReportHandle);
        Wait(inSink);
        pthread_t waiter;
        ASSERT_EQ(pthread_create(
                          &waiter, nullptr,
                          [](void*) -> void* {
                              FingerprintAnalysis::setReportCb(nullptr);
                              pthread_cancel(pthread_self());
                              FingerprintAnalysis::waitForCallbacks();
                              waited = leftSink.load();
                              pthread_testcancel();
                              return nullptr;
                          },
                          nullptr),
                  0);
        void* result = nullptr;
        ASSERT_EQ(pthread_join(waiter, &result), 0);
        EXPECT_EQ(result, PTHREAD_CANCELED);
        EXPECT_TRUE(waited);
        reporter.join();
    }));
}
#endif

// A thread that ended inside the sink used it until its end: the wait finds the use ended, by
// unwinding on glibc, by the library's cleanup handler where the end does not unwind.
TEST_F(WaitTest, ThreadThatEndedInsideTheSinkIsNotWaitedFor) {
#if defined(_LIBCPP_VERSION) && !defined(FPA_THREAD_END_WITHOUT_UNWIND)
    GTEST_SKIP() << "glibc's thread end does not unwind through libc++ here";
#endif
    EXPECT_TRUE(ReturnsInChild([] {
        FingerprintAnalysis::setReportCb([](const std::string&) { threadend::End(); });
        pthread_t thread;
        ASSERT_EQ(pthread_create(
                          &thread, nullptr,
                          [](void*) -> void* {
                              ReportHandle();
                              return nullptr;
                          },
                          nullptr),
                  0);
        ASSERT_EQ(pthread_join(thread, nullptr), 0);
        FingerprintAnalysis::setReportCb(nullptr);
        FingerprintAnalysis::waitForCallbacks();
    }));
}

// In a child forked while another thread is inside the sink, that thread is gone: its use with
// it, so the child's wait returns.
TEST_F(WaitTest, ForkedChildDoesNotWaitForTheParentsThreads) {
    EXPECT_TRUE(ReturnsInChild([] {
        static std::atomic<bool> inSink{false}, release{false};
        FingerprintAnalysis::setReportCb([](const std::string&) {
            inSink = true;
            Wait(release);
        });
        std::thread reporter(ReportHandle);
        Wait(inSink);
        const pid_t child = fork();
        if (child == 0) {
            alarm(5);
            FingerprintAnalysis::setReportCb(nullptr);
            FingerprintAnalysis::waitForCallbacks();
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's wait hung";
        release = true;
        reporter.join();
    }));
}

// Reports that begin after the wait began are not waited for: a stream of them cannot keep it
// from returning, while the one inside the old sink is.
TEST_F(WaitTest, LaterReportsDoNotHoldTheWait) {
    EXPECT_TRUE(ReturnsInChild([] {
        static std::atomic<bool> inOldSink{false}, stop{false};
        static std::atomic<int> oldSinkUses{0};
        FingerprintAnalysis::setReportCb([](const std::string&) {
            ++oldSinkUses;
            inOldSink = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            --oldSinkUses;
        });
        std::vector<std::thread> reporters;
        for (int t = 0; t < 4; ++t) {
            reporters.emplace_back([] {
                while (!stop) ReportHandle();
            });
        }
        Wait(inOldSink);
        // The new sink is slow too, and always busy: only the old one is waited for.
        FingerprintAnalysis::setReportCb([](const std::string&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        });
        FingerprintAnalysis::waitForCallbacks();
        EXPECT_EQ(oldSinkUses, 0);
        stop = true;
        for (std::thread& thread : reporters) thread.join();
    }));
}

}  // namespace
