// A thread may end inside any callback, the host's logger included: by pthread_exit, or by a
// cancellation it acts on there. On glibc the end unwinds through the library, which lets it
// pass, releases its locks and restores the record as for a throwing callback; other threads
// then use the library as before. Each case runs in a forked child with a deadline.
#include <pthread.h>

#include <atomic>
#include <string>
#include <vector>

#include "FingerprintAnalysis.h"
#include "child_process.h"
#include "fp_analyse_c.h"
#include "host_logger.h"
#include "param_names.h"
#include "recording_host.h"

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

    friend void PrintTo(const ThreadEndCase& c, std::ostream* os) { *os << c.label; }
};

std::vector<ThreadEndCase> AllCases() {
    const std::pair<Where, const char*> wheres[] = {
            {Where::kSink, "Sink"}, {Where::kEngine, "Engine"}, {Where::kLogger, "Logger"}};
    const std::pair<How, const char*> hows[] = {{How::kExit, "Exits"},
                                                {How::kCancel, "IsCancelled"}};
    const std::pair<Via, const char*> vias[] = {{Via::kHandle, "Handle"},
                                                {Via::kByName, "ByName"},
                                                {Via::kClassHandle, "ClassRecord"},
                                                {Via::kClassByName, "ClassByName"}};
    std::vector<ThreadEndCase> cases;
    for (const auto& where : wheres) {
        for (const auto& how : hows) {
            for (const auto& via : vias) {
                cases.push_back(
                        {std::string(via.second) + "ReportWhose" + where.second + how.second,
                         where.first, how.first, via.first});
            }
        }
    }
    return cases;
}

void EndThisThread(How how) {
    if (how == How::kExit) pthread_exit(nullptr);
    pthread_cancel(pthread_self());
    pthread_testcancel();  // a cancellation point: the cancellation acts here
}

void InstallEnding(Where where, How how) {
    switch (where) {
        case Where::kSink:
            FingerprintAnalysis::setReportCb([how](const std::string&) { EndThisThread(how); });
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

void* Report(void* arg) {
    switch (*static_cast<const Via*>(arg)) {
        case Via::kHandle: {
            fp_analyse_event* event = fp_analyse_create("bootInfo");
            fp_analyse_add_int(event, "openHalTime", 1);
            fp_analyse_add_int(event, "addServiceTime", 2);
            fp_analyse_report(event);
            break;
        }
        case Via::kByName:
            fp_analyse_add_int_deferred("bootInfo", "openHalTime", 1);
            fp_analyse_add_int_deferred("bootInfo", "addServiceTime", 2);
            fp_analyse_report_deferred("bootInfo");
            break;
        case Via::kClassHandle: {
            FingerprintAnalysis event("bootInfo");
            event.addData({"openHalTime", 1, 10});
            event.addData({"addServiceTime", 2, 20});
            event.reportData();
            break;
        }
        case Via::kClassByName:
            FingerprintAnalysis::addDataToEvent("bootInfo", {"openHalTime", 1, 10});
            FingerprintAnalysis::addDataToEvent("bootInfo", {"addServiceTime", 2, 20});
            FingerprintAnalysis::reportEventData("bootInfo");
            break;
    }
    gReturned = true;
    return nullptr;
}

class ThreadEndTest : public ::testing::TestWithParam<ThreadEndCase> {};

TEST_P(ThreadEndTest, LeavesTheLibraryUsableFromOtherThreads) {
#if defined(_LIBCPP_VERSION) && !defined(__BIONIC__)
    // Debian's libc++ unwinder crashes on glibc's forced unwind through any C++ frame with a
    // destructor, the library's or not; bionic ends a thread without unwinding.
    GTEST_SKIP() << "glibc's thread end does not unwind through libc++ here";
#endif
    const ThreadEndCase& c = GetParam();
    EXPECT_TRUE(ReturnsInChild([&] {
        recordinghost::Install();
        hostlogger::Install(nullptr);
        InstallEnding(c.where, c.how);
        pthread_t thread;
        Via via = c.via;
        ASSERT_EQ(pthread_create(&thread, nullptr, Report, &via), 0);
        ASSERT_EQ(pthread_join(thread, nullptr), 0);
        EXPECT_FALSE(gReturned) << "the thread did not end in the callback";
        hostlogger::Install(nullptr);
        recordinghost::ResetCallbacks();
        // The by-name record has its caller's points back, and its lock is free.
        const bool byName = c.via == Via::kByName || c.via == Via::kClassByName;
        EXPECT_EQ(recordinghost::Cached("bootInfo"), byName ? 2 : -1);
        fp_analyse_report_deferred("bootInfo");
        fp_analyse_add_int_deferred("errInfo", "err_type", 1);
        fp_analyse_add_str_deferred("errInfo", "err_info", "after");
        fp_analyse_report_deferred("errInfo");
        EXPECT_EQ(recordinghost::Reports().size(), byName ? 2u : 1u);
    }));
}

INSTANTIATE_TEST_SUITE_P(Callbacks, ThreadEndTest, ::testing::ValuesIn(AllCases()), ByLabel());

}  // namespace
