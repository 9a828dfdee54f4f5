// A thread may end inside any callback, the host's logger included: by pthread_exit, or by a
// cancellation it acts on there. On glibc the end unwinds through the library, which lets it
// pass, releases its locks and restores the record as for a throwing callback. bionic ends the
// thread without unwinding (and has no cancellation): the record under report keeps only what
// callbacks added, and a cleanup handler frees the lock. Either way other threads then use the
// library as before, and so do the ending thread's own thread_local and key destructors. Each
// case runs in a forked child with a deadline.
#include "thread_end.h"

#include <android/log.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "FingerprintAnalysis.h"
#include "child_process.h"
#include "fp_analyse_c.h"
#include "heap_in_use.h"
#include "host_logger.h"
#include "param_names.h"
#include "recording_host.h"
#include "thread_end_host.h"

namespace {

using aidl::vendor::tesk::hardware::biometrics::fingerprint::AnaData;
using aidl::vendor::tesk::hardware::biometrics::fingerprint::FingerprintAnalysis;

enum class Where { kSink, kEngine, kLogger };
enum class How { kExit, kCancel };
enum class Via { kHandle, kByName, kClassHandle, kClassByName };

struct ThreadEndCase {
    std::string label;
    Where where;
    How how;
    Via via;
    bool underHostCatch;  // the host reports from inside its own catch handler

    friend void PrintTo(const ThreadEndCase& c, std::ostream* os) { *os << c.label; }
};

std::vector<ThreadEndCase> AllCases() {
    const std::pair<Where, const char*> wheres[] = {
            {Where::kSink, "Sink"}, {Where::kEngine, "Engine"}, {Where::kLogger, "Logger"}};
    const std::vector<std::pair<How, const char*>> hows = {
            {How::kExit, "Exits"},
#if !defined(FPA_THREAD_END_WITHOUT_UNWIND)
            {How::kCancel, "IsCancelled"},
#endif
    };
    const std::pair<Via, const char*> vias[] = {{Via::kHandle, "Handle"},
                                                {Via::kByName, "ByName"},
                                                {Via::kClassHandle, "ClassRecord"},
                                                {Via::kClassByName, "ClassByName"}};
    std::vector<ThreadEndCase> cases;
    for (const bool underHostCatch : {false, true}) {
        for (const auto& where : wheres) {
            for (const auto& how : hows) {
                for (const auto& via : vias) {
                    cases.push_back({std::string(via.second) + "ReportWhose" + where.second +
                                             how.second + (underHostCatch ? "UnderHostCatch" : ""),
                                     where.first, how.first, via.first, underHostCatch});
                }
            }
        }
    }
    return cases;
}

std::atomic<bool> gEnded{false};

// Once: the destructors that run at the thread's end may report through the same callback.
void EndThisThread(How how) {
    if (gEnded.exchange(true)) return;
    if (how == How::kExit) threadend::End();
#if !defined(FPA_THREAD_END_WITHOUT_UNWIND)
    pthread_cancel(pthread_self());
    pthread_testcancel();  // a cancellation point: the cancellation acts here
#endif
}

void InstallEnding(Where where, How how) {
    switch (where) {
        case Where::kSink:
            FingerprintAnalysis::setReportCb([how](const std::string& json) {
                EndThisThread(how);
                recordinghost::Record(json);
            });
            break;
        case Where::kEngine:
            FingerprintAnalysis::setEngineDataCb([how](const std::string&) {
                EndThisThread(how);
                return std::vector<AnaData>();
            });
            break;
        case Where::kLogger:
            hostlogger::Install([how](const LogLine& line) {
                if (line == EntryLine("bootInfo", 2)) EndThisThread(how);
            });
            break;
    }
}

std::atomic<bool> gReturned{false};

// By name, from the ending thread's own thread_local and key destructors.
void AddFromThreadLocal(void*) { fp_analyse_add_int_deferred("halActiveInfo", "info_type", 1); }
void AddFromKey(void*) { fp_analyse_add_int_deferred("abnormalInfo", "exception", 1); }

// Debian's liblog leaves its logger lock read-held by a thread that unwinds out of the logger,
// so by-name calls from that thread's destructors would take sDeferredMutex under it, an order
// that other threads' by-name reports take the other way round (harmless for a read lock, but
// ThreadSanitizer reports the cycle). The platform's liblog holds no lock there.
bool DestructorsCallIn(Where where) {
#if defined(FPA_THREAD_END_WITHOUT_UNWIND) || defined(__ANDROID__)
    (void)where;
    return true;
#else
    return where != Where::kLogger;
#endif
}
bool gDestructorsCall = true;

struct ReportRun {
    Via via;
    bool underHostCatch;
};

void ReportVia(Via via);

void* Report(void* arg) {
    if (gDestructorsCall) {
        threadend::AtThreadLocalDestruction(AddFromThreadLocal, nullptr);
        threadend::AtKeyDestruction(AddFromKey, nullptr);
    }
    const ReportRun& run = *static_cast<const ReportRun*>(arg);
    if (run.underHostCatch) {
        // The usual place to report an error event: the thread then ends under the handler.
        try {
            throw std::runtime_error("host");
        } catch (const std::exception&) {
            ReportVia(run.via);
        }
    } else {
        ReportVia(run.via);
    }
    gReturned = true;
    return nullptr;
}

fp_analyse_event* gHandle = nullptr;     // the handle being reported
FingerprintAnalysis* gRecord = nullptr;  // the class record being reported

// A two-point "bootInfo" reported through one interface; a class record's exception (from a
// throwing sink) stays here.
void ReportVia(Via via) {
    switch (via) {
        case Via::kHandle:
            gHandle = fp_analyse_create("bootInfo");
            fp_analyse_add_int(gHandle, "openHalTime", 1);
            fp_analyse_add_int(gHandle, "addServiceTime", 2);
            fp_analyse_report(gHandle);
            break;
        case Via::kByName:
            fp_analyse_add_int_deferred("bootInfo", "openHalTime", 1);
            fp_analyse_add_int_deferred("bootInfo", "addServiceTime", 2);
            fp_analyse_report_deferred("bootInfo");
            break;
        case Via::kClassHandle: {
            FingerprintAnalysis event("bootInfo");
            event.addData({"openHalTime", 1, 10});
            event.addData({"addServiceTime", 2, 20});
            gRecord = &event;
            try {
                event.reportData();
            } catch (const std::exception&) {
            }
            break;
        }
        case Via::kClassByName:
            FingerprintAnalysis::addDataToEvent("bootInfo", {"openHalTime", 1, 10});
            FingerprintAnalysis::addDataToEvent("bootInfo", {"addServiceTime", 2, 20});
            try {
                FingerprintAnalysis::reportEventData("bootInfo");
            } catch (const std::exception&) {
            }
            break;
    }
}

// Debian's libc++ unwinder crashes on glibc's forced unwind through any C++ frame with a
// destructor, the library's or not; bionic ends a thread without unwinding.
#if defined(_LIBCPP_VERSION) && !defined(FPA_THREAD_END_WITHOUT_UNWIND)
constexpr bool kEndCannotUnwind = true;
#else
constexpr bool kEndCannotUnwind = false;
#endif
constexpr const char* kEndCannotUnwindWhy =
        "glibc's thread end does not unwind through libc++ here";

class ThreadEndTest : public ::testing::TestWithParam<ThreadEndCase> {};

TEST_P(ThreadEndTest, LeavesTheLibraryUsableFromOtherThreads) {
    if (kEndCannotUnwind) GTEST_SKIP() << kEndCannotUnwindWhy;
    const ThreadEndCase& c = GetParam();
    EXPECT_TRUE(ReturnsInChild([&] {
        recordinghost::Install();
        hostlogger::Install(nullptr);
        hostlogger::Clear();
        InstallEnding(c.where, c.how);
        gDestructorsCall = DestructorsCallIn(c.where);
        const uint64_t endedBefore = fp_analyse_loss_count(FP_ANALYSE_LOSS_THREAD_ENDED);
        pthread_t thread;
        ReportRun run{c.via, c.underHostCatch};
        ASSERT_EQ(pthread_create(&thread, nullptr, Report, &run), 0);
        ASSERT_EQ(pthread_join(thread, nullptr), 0);
        EXPECT_FALSE(gReturned) << "the thread did not end in the callback";
        // Lost with the thread: a handle's points (freed with it, or abandoned); where the end
        // does not unwind, also the points under report, once they were taken for the text.
#if defined(FPA_THREAD_END_WITHOUT_UNWIND)
        const uint64_t lost = c.via == Via::kHandle || c.where != Where::kLogger ? 2 : 0;
#else
        const uint64_t lost = c.via == Via::kHandle ? 2 : 0;
#endif
        EXPECT_EQ(fp_analyse_loss_count(FP_ANALYSE_LOSS_THREAD_ENDED) - endedBefore, lost);
        hostlogger::Install(nullptr);
        recordinghost::ResetCallbacks();
        const bool byName = c.via == Via::kByName || c.via == Via::kClassByName;
        // The key destructor runs after the lock is free (by unwinding, or by the cleanup
        // handler), outside the library: served.
        EXPECT_EQ(recordinghost::Cached("abnormalInfo"), gDestructorsCall ? 1 : -1)
                << "the key destructor's call";
#if defined(FPA_THREAD_END_WITHOUT_UNWIND)
        // The record under report lost its points with the thread, unless it ended on the
        // report's first line, before they were taken for the text. The thread_local
        // destructor ran before the cleanup handlers, on a thread still inside the report: its
        // by-name call was refused with the usual line, not left waiting for the lock.
        const bool kept = byName && c.where == Where::kLogger;
        EXPECT_EQ(recordinghost::Cached("bootInfo"), kept ? 2 : byName ? 0 : -1);
        std::vector<LogLine> refusals;
        if (byName) {
            refusals = {ReentryLine("fp_analyse_add_int_deferred")};
        } else if (c.where == Where::kLogger) {
            refusals = {LogSinkLine("fp_analyse_add_int_deferred")};
        }
        const size_t deliveredLater = kept ? 2 : 1;
#else
        // The by-name record has its caller's points back; the lock was free before either
        // destructor ran.
        EXPECT_EQ(recordinghost::Cached("bootInfo"), byName ? 2 : -1);
        const std::vector<LogLine> refusals;
        const size_t deliveredLater = byName ? 2 : 1;
#endif
        EXPECT_EQ(recordinghost::Cached("halActiveInfo"),
                  gDestructorsCall && refusals.empty() ? 1 : -1);
        std::vector<LogLine> refused;
        for (const LogLine& line : hostlogger::Lines()) {
            if (line == ReentryLine("fp_analyse_add_int_deferred") ||
                line == LogSinkLine("fp_analyse_add_int_deferred")) {
                refused.push_back(line);
            }
        }
        EXPECT_EQ(refused, refusals);
        const size_t before = recordinghost::Reports().size();
        fp_analyse_report_deferred("bootInfo");
        fp_analyse_add_int_deferred("errInfo", "err_type", 1);
        fp_analyse_add_str_deferred("errInfo", "err_info", "after");
        fp_analyse_report_deferred("errInfo");
        EXPECT_EQ(recordinghost::Reports().size() - before, deliveredLater);
    }));
}

INSTANTIATE_TEST_SUITE_P(Callbacks, ThreadEndTest, ::testing::ValuesIn(AllCases()), ByLabel());

#if defined(__GLIBCXX__) && !defined(FPA_THREAD_END_WITHOUT_UNWIND)
// Why the library's catch clauses name only standard exceptions inside a handler of the host's:
// libstdc++ aborts when any catch clause takes glibc's thread-end unwind while another exception
// is being handled, even one that rethrows at once; destructors alone let the thread end.
void* EndUnderAHandler(void* catchAll) {
    try {
        throw std::runtime_error("host");
    } catch (const std::exception&) {
        if (catchAll == nullptr) pthread_exit(nullptr);
        try {
            pthread_exit(nullptr);
        } catch (...) {
            throw;
        }
    }
    return nullptr;
}

void EndAThreadUnderAHandler(bool catchAll) {
    pthread_t thread;
    static int anything;
    pthread_create(&thread, nullptr, EndUnderAHandler, catchAll ? &anything : nullptr);
    pthread_join(thread, nullptr);
    std::exit(0);
}

TEST(ThreadEndUnderAHandler, EndsTheThreadThroughDestructorsButAbortsInACatchAll) {
    EXPECT_EXIT(EndAThreadUnderAHandler(false), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(EndAThreadUnderAHandler(true), ::testing::KilledBySignal(SIGABRT), "");
}
#endif

// The library writes a line while it handles a callback's exception (a C function's
// "exception: ..., call ignored", or the "drop oldest" lines of the record's restore after a
// throwing sink) and the thread ends on that line: in the logger, or by a cancellation acted on
// there, as liblog's write would with a pending cancellation.
enum class LibraryLine { kException, kDropOldest };

struct HandlingCase {
    std::string label;
    LibraryLine line;
    Via via;
    How how;
    // No logger of the host's: the sink leaves a cancellation pending and throws, and liblog's
    // own stderr logger acts on it when the line is written.
    bool defaultLogger = false;

    friend void PrintTo(const HandlingCase& c, std::ostream* os) { *os << c.label; }
};

std::vector<HandlingCase> HandlingCases() {
    const std::vector<std::pair<How, const char*>> hows = {
            {How::kExit, "Exits"},
#if !defined(FPA_THREAD_END_WITHOUT_UNWIND)
            {How::kCancel, "IsCancelled"},
#endif
    };
    const std::tuple<const char*, LibraryLine, Via> lines[] = {
            {"HandleExceptionLine", LibraryLine::kException, Via::kHandle},
            {"ByNameExceptionLine", LibraryLine::kException, Via::kByName},
            {"HandleRestoreDropLine", LibraryLine::kDropOldest, Via::kHandle},
            {"ClassRecordRestoreDropLine", LibraryLine::kDropOldest, Via::kClassHandle},
    };
    std::vector<HandlingCase> cases;
    for (const auto& [label, line, via] : lines) {
        for (const auto& how : hows) {
            cases.push_back({std::string("ThreadOn") + label + how.second, line, via, how.first});
        }
    }
#if !defined(FPA_THREAD_END_WITHOUT_UNWIND) && !defined(__ANDROID__)
    cases.push_back({"PendingCancellationOnHandleExceptionLine", LibraryLine::kException,
                     Via::kHandle, How::kCancel, true});
    cases.push_back({"PendingCancellationOnByNameExceptionLine", LibraryLine::kException,
                     Via::kByName, How::kCancel, true});
#endif
    return cases;
}

void* ReportWithThrowingSink(void* arg) {
    ReportVia(static_cast<const HandlingCase*>(arg)->via);
    gReturned = true;
    return nullptr;
}

class LibraryLineTest : public ::testing::TestWithParam<HandlingCase> {};

TEST_P(LibraryLineTest, WhileItHandlesAnExceptionMayEndTheThread) {
    if (kEndCannotUnwind) GTEST_SKIP() << kEndCannotUnwindWhy;
    const HandlingCase& c = GetParam();
    EXPECT_TRUE(ReturnsInChild([&] {
        recordinghost::Install();
        hostlogger::Install(nullptr);
        const LogLine ending =
                c.line == LibraryLine::kDropOldest
                        ? OverflowLine("bootInfo")
                        : ExceptionLine(c.via == Via::kHandle ? "fp_analyse_report"
                                                              : "fp_analyse_report_deferred",
                                        "sink");
        if (c.line == LibraryLine::kDropOldest) {
            // Past the bound once the caller's points come back: the restore drops the oldest.
            FingerprintAnalysis::setEngineDataCb([via = c.via](const std::string&) {
                for (int i = 0; i < 200; ++i) {
                    if (via == Via::kHandle) {
                        fp_analyse_add_int(gHandle, "engine", i);
                    } else {
                        gRecord->addData({"engine", i, i});
                    }
                }
                return std::vector<AnaData>();
            });
        }
        const How how = c.how;
        if (c.defaultLogger) {
#if !defined(FPA_THREAD_END_WITHOUT_UNWIND) && !defined(__ANDROID__)
            __android_log_set_logger(__android_log_stderr_logger);
            __android_log_set_minimum_priority(ANDROID_LOG_ERROR);
            FingerprintAnalysis::setReportCb([](const std::string&) {
                pthread_cancel(pthread_self());
                throw std::runtime_error("sink");
            });
#endif
        } else {
            FingerprintAnalysis::setReportCb(
                    [](const std::string&) { throw std::runtime_error("sink"); });
            hostlogger::Install([ending, how](const LogLine& line) {
                if (line == ending) EndThisThread(how);
            });
        }
        pthread_t thread;
        ASSERT_EQ(pthread_create(&thread, nullptr, ReportWithThrowingSink,
                                 const_cast<HandlingCase*>(&c)),
                  0);
        ASSERT_EQ(pthread_join(thread, nullptr), 0);
        EXPECT_FALSE(gReturned) << "the thread did not end on the line";
        if (!c.defaultLogger) hostlogger::Install(nullptr);
        recordinghost::ResetCallbacks();
        fp_analyse_add_int_deferred("errInfo", "err_type", 1);
        fp_analyse_add_str_deferred("errInfo", "err_info", "after");
        fp_analyse_report_deferred("errInfo");
        EXPECT_EQ(recordinghost::Reports().size(), 1u) << "the lock is free again";
    }));
}

INSTANTIATE_TEST_SUITE_P(Lines, LibraryLineTest, ::testing::ValuesIn(HandlingCases()), ByLabel());

#if defined(FPA_THREAD_END_WITHOUT_UNWIND)
// No destructor runs in the frames a thread ends in without unwinding, so what a report holds
// there stays allocated: the points under report, the text, the callbacks' copies, and the
// handle being reported: about 1.1 to 1.4 KB for the two-point report here, by ABI, the figures
// the docs give.
class ThreadEndLeakTest : public ::testing::TestWithParam<Via> {};

// Reports, then ends the thread outside the library.
void* ReportThenEnd(void* arg) {
    Report(arg);
    threadend::End();
}

// glibc keeps up to seven freed chunks of each small size in a per-thread cache, which the heap
// count takes as in use and which a thread that ends without glibc's own end leaves behind, so
// the figure is measured with that cache off (ctest and the device-like build set it).
bool MallocCacheOff() {
#if defined(__GLIBC__)
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    return tunables != nullptr && std::strstr(tunables, "glibc.malloc.tcache_count=0") != nullptr;
#else
    return true;
#endif
}

TEST_P(ThreadEndLeakTest, IsWhatTheReportHeldAndNoMore) {
    if (!MallocCacheOff()) GTEST_SKIP() << "needs GLIBC_TUNABLES=glibc.malloc.tcache_count=0";
    EXPECT_TRUE(ReturnsInChild([] {
        recordinghost::Install();
        hostlogger::Install(nullptr);
        // No destructor adds by name: the points it would cache are not the report's.
        gDestructorsCall = false;
#if defined(__GLIBC__)
        // One arena for every thread: a thread that ends without glibc's own end keeps its arena,
        // and the next thread's new arena would count its header as heap in use.
        mallopt(M_ARENA_MAX, 1);
#endif
        // Heap kept per thread that reports and then ends, after `ends` tells it where.
        auto keptPerThread = [](bool endInSink) {
            InstallEnding(Where::kSink, How::kExit);
            auto run = [endInSink] {
                gEnded = !endInSink;  // EndThisThread ends a thread only once
                pthread_t thread;
                ReportRun run{GetParam(), false};
                ASSERT_EQ(
                        pthread_create(&thread, nullptr, endInSink ? Report : ReportThenEnd, &run),
                        0);
                ASSERT_EQ(pthread_join(thread, nullptr), 0);
            };
            for (int i = 0; i < 5; ++i) run();  // the cache's entries, the threads' own
            constexpr int kThreads = 50;
            const size_t before = HeapInUse();
            for (int i = 0; i < kThreads; ++i) run();
            return (static_cast<double>(HeapInUse()) - before) / kThreads;
        };
        // A thread that ends outside the library keeps what glibc keeps of it without its own
        // end; the difference is the report's.
        const double outside = keptPerThread(false);
        const double inSink = keptPerThread(true);
        std::printf("heap kept by a report whose thread ends in its sink: %.0f bytes\n",
                    inSink - outside);
        EXPECT_GE(inSink - outside, 512);  // the two points, the text and a callback's copy
        EXPECT_LE(inSink - outside, 2048);
    }));
}

INSTANTIATE_TEST_SUITE_P(SinkEnds, ThreadEndLeakTest,
                         ::testing::Values(Via::kHandle, Via::kByName, Via::kClassByName));
#endif

}  // namespace
