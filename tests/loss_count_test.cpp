// What the library lost, by reason: each loss path counts under exactly one reason, by the
// stated unit, whether or not its line is written; what loses nothing counts nothing.
#include <android/log.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <new>
#include <stdexcept>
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
using Counts = std::array<uint64_t, FP_ANALYSE_LOSS_REASONS>;

// Reads one reason after another, not all at one instant, so callers read while no other thread is
// still losing anything.
Counts Read() {
    Counts counts{};
    for (unsigned r = 0; r < FP_ANALYSE_LOSS_REASONS; ++r) counts[r] = fp_analyse_loss_count(r);
    return counts;
}

// What changed since `before`, reason by reason.
Counts Since(const Counts& before) {
    // The counts are running totals of the whole process, so a test compares differences and does
    // not depend on what earlier tests lost.
    Counts now = Read();
    for (unsigned r = 0; r < FP_ANALYSE_LOSS_REASONS; ++r) now[r] -= before[r];
    return now;
}

// The expected change: `amount` under one reason and zero under the others, so a loss that also
// counted under a second reason fails the comparison. FP_ANALYSE_LOSS_REASONS is one past the last
// index and gives all zeros, the expectation where nothing is lost.
Counts Only(unsigned reason, uint64_t amount) {
    Counts counts{};
    if (reason < FP_ANALYSE_LOSS_REASONS) counts[reason] = amount;
    return counts;
}

// Global because sinks and acts are plain function pointers and cannot capture: the sink needs the
// handle whose report is calling it.
fp_analyse_event* gHandle = nullptr;

void AddTwo(fp_analyse_event* event) {
    fp_analyse_add_int(event, "openHalTime", 1);
    fp_analyse_add_int(event, "addServiceTime", 2);
}

// Two points in one report tell the units apart: a loss counted by the report gives 1, by the
// point 2.
void ReportHandleOfTwo(const char* name) {
    fp_analyse_event* event = fp_analyse_create(name);
    AddTwo(event);
    fp_analyse_report(event);
}

using Sink = void (*)(const std::string&);

struct LossCase {
    const char* label;
    Sink sink;        // the report sink for the case, or none
    void (*act)();    // what loses, or loses nothing
    unsigned reason;  // FP_ANALYSE_LOSS_REASONS where nothing is lost
    uint64_t amount;
};

void PrintTo(const LossCase& c, std::ostream* os) { *os << c.label; }

// Serves as a marker, compared by address in the test body and not installed: the case then runs
// with whatever sink the fixture left.
void NoSink(const std::string&) {}

const LossCase kLossCases[] = {
        {"OverLimitDropsThreePoints", NoSink,
         [] {
             FingerprintAnalysis event("bigCollect");
             // The limit is 200 points: i = 0 to 199 are kept, 200, 201 and 202 are dropped, which
             // makes 3.
             for (int i = 0; i < 203; ++i) event.addData({"k", i, i});
         },
         FP_ANALYSE_LOSS_OVER_LIMIT, 3},
        {"OverLimitByNameAtErrorLevelStillCounts", NoSink,
         [] {
             // Lines above ERROR only: the drop lines are not written, the drops still count.
             __android_log_set_minimum_priority(ANDROID_LOG_FATAL);
             for (int i = 0; i < 202; ++i) fp_analyse_add_int_deferred("bigCollect", "k", i);
             __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
         },
         FP_ANALYSE_LOSS_OVER_LIMIT, 2},
        {"UnknownEventIsOneReport", NoSink, [] { ReportHandleOfTwo("noSuchEvent"); },
         FP_ANALYSE_LOSS_UNKNOWN_EVENT, 1},
        {"NoSinkIsOneReport", nullptr, [] { ReportHandleOfTwo("bootInfo"); },
         FP_ANALYSE_LOSS_NO_SINK, 1},
        {"RefusedByNameAddsArePoints",
         [](const std::string&) {
             // The second refusal writes no line and counts all the same.
             fp_analyse_add_int_deferred("errInfo", "err_type", 1);
             // Both adds name errInfo while bootInfo is being reported: by-name calls under a sink
             // are refused for other events too, and each refused add is one point.
             fp_analyse_add_str_deferred("errInfo", "err_info", "x");
         },
         [] {
             fp_analyse_add_int_deferred("bootInfo", "openHalTime", 1);
             fp_analyse_report_deferred("bootInfo");
         },
         FP_ANALYSE_LOSS_REFUSED, 2},
        {"RefusedByNameReportLosesNothing",
         [](const std::string&) { fp_analyse_report_deferred("errInfo"); },
         [] {
             // A point waits under errInfo, so that the report refused inside the sink has data it
             // could have lost.
             fp_analyse_add_int_deferred("errInfo", "err_type", 1);
             fp_analyse_add_int_deferred("bootInfo", "openHalTime", 1);
             fp_analyse_report_deferred("bootInfo");
         },
         FP_ANALYSE_LOSS_REASONS, 0},
        {"PointsAddedToAHandleUnderItsReport",
         [](const std::string&) {
             fp_analyse_add_int(gHandle, "late", 1);
             fp_analyse_add_int(gHandle, "later", 2);
         },
         [] {
             // Set before the report, because the sink reads gHandle while fp_analyse_report is
             // still running. ReportHandleOfTwo would keep the handle to itself.
             gHandle = fp_analyse_create("bootInfo");
             AddTwo(gHandle);
             fp_analyse_report(gHandle);
         },
         FP_ANALYSE_LOSS_UNDER_REPORT, 2},
        {"NullArgumentsAreCalls", NoSink,
         [] {
             // One null in each of three different calls; the add counts here as a call, not as a
             // lost point.
             fp_analyse_create(nullptr);
             fp_analyse_add_int_deferred("bootInfo", nullptr, 1);
             fp_analyse_report_deferred(nullptr);
         },
         FP_ANALYSE_LOSS_NULL_ARGUMENT, 3},
        {"ThrowingSinkGivesACCallUp", [](const std::string&) { throw std::runtime_error("sink"); },
         [] { ReportHandleOfTwo("bootInfo"); }, FP_ANALYSE_LOSS_CALLBACK_THREW, 1},
        {"OtherExceptionUnderAHostHandlerGivesACCallUp", [](const std::string&) { throw 42; },
         [] {
             // There only standard exceptions are contained: this one passes the C call.
             try {
                 throw std::runtime_error("host");
             } catch (const std::exception&) {
                 // Runs inside the handler of the host's exception, which is what makes the C call
                 // let the int through. It is caught here, or it would leave the act before the
                 // counts are compared; the loss is still counted once.
                 try {
                     ReportHandleOfTwo("bootInfo");
                 } catch (int) {
                 }
             }
         },
         FP_ANALYSE_LOSS_CALLBACK_THREW, 1},
        {"BadAllocGivesACCallUp", [](const std::string&) { throw std::bad_alloc(); },
         [] {
             // The exception comes from the sink here too, but std::bad_alloc counts as lack of
             // memory and not as a callback that threw.
             fp_analyse_add_int_deferred("bootInfo", "openHalTime", 1);
             fp_analyse_report_deferred("bootInfo");
         },
         FP_ANALYSE_LOSS_NO_MEMORY, 1},
        {"ClassCallerGetsTheExceptionAndNothingCounts",
         [](const std::string&) { throw std::runtime_error("sink"); },
         [] {
             // The same throw that counts once through the C calls counts nothing here, since the
             // class hands the exception to its caller.
             FingerprintAnalysis event("bootInfo");
             event.addData({"openHalTime", 1, 1});
             try {
                 event.reportData();
             } catch (const std::runtime_error&) {
             }
         },
         FP_ANALYSE_LOSS_REASONS, 0},
        {"NameCapRefusesAPoint", NoSink,
         [] {
             // The bound is inclusive: unknown0 to unknown63 take the 64 places, and the single
             // point of unknown64 is refused.
             for (int i = 0; i <= 64; ++i) {
                 fp_analyse_add_int_deferred(("unknown" + std::to_string(i)).c_str(), "k", 1);
             }
         },
         FP_ANALYSE_LOSS_NAME_CAP, 1},
        {"RuleMismatchAndMissingDataLoseNothing", NoSink,
         [] {
             ReportHandleOfTwo("errInfo");           // wrong first and last keys: delivered
             fp_analyse_report_deferred("errInfo");  // no deferred data found
         },
         FP_ANALYSE_LOSS_REASONS, 0},
};

class LossCountTest : public HostTest, public ::testing::WithParamInterface<LossCase> {};

TEST_P(LossCountTest, CountsUnderItsOneReason) {
    const LossCase& c = GetParam();
    if (c.sink == nullptr) {
        FingerprintAnalysis::setReportCb(nullptr);
    } else if (c.sink != NoSink) {
        FingerprintAnalysis::setReportCb(c.sink);
    }
    // Read after the sink is set and right before the act, so that only the act's losses show in
    // the difference.
    const Counts before = Read();
    c.act();
    EXPECT_EQ(Since(before), Only(c.reason, c.amount));
}

INSTANTIATE_TEST_SUITE_P(Reasons, LossCountTest, ::testing::ValuesIn(kLossCases), ByLabel());

class LossCountReadTest : public HostTest {};

TEST_F(LossCountReadTest, FailedAllocationGivesACCallUp) {
    if (!allochook::Available()) GTEST_SKIP() << "no allocation hook under this sanitizer";
    // Built before allocations start to fail, and well over the 1024-byte threshold, so that it is
    // the library's storing of the value that fails. The inner scope ends the failures before the
    // check, which may allocate itself.
    const std::string big(4096, 'x');
    const Counts before = Read();
    {
        const allochook::FailAllocationsFrom failing(1024);
        fp_analyse_add_str_deferred("bootInfo", "openHalTime", big.c_str());
    }
    EXPECT_EQ(Since(before), Only(FP_ANALYSE_LOSS_NO_MEMORY, 1));
}

TEST_F(LossCountReadTest, UnknownReasonReadsZero) {
    // The first value past the valid reasons and the largest unsigned one: both ends of the
    // invalid range.
    EXPECT_EQ(fp_analyse_loss_count(FP_ANALYSE_LOSS_REASONS), 0u);
    EXPECT_EQ(fp_analyse_loss_count(~0u), 0u);
}

// Eight threads overflowing one record by name at once: every drop is counted, none twice.
TEST_F(LossCountReadTest, ConcurrentDropsGiveTheExactTotal) {
    constexpr int kThreads = 8, kAddsEach = 250;
    __android_log_set_minimum_priority(ANDROID_LOG_FATAL);  // 1,800 lines are not the test
    const Counts before = Read();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < kAddsEach; ++i) fp_analyse_add_int_deferred("bigCollect", "k", i);
        });
    }
    // The total is final only once every thread has been joined.
    for (std::thread& thread : threads) thread.join();
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    // 8 * 250 = 2000 adds, less the 200 the record keeps, leaves 1800 drops; this needs the record
    // empty at the start. The size check below shows that it was filled up to its limit.
    EXPECT_EQ(Since(before), Only(FP_ANALYSE_LOSS_OVER_LIMIT, kThreads * kAddsEach - 200));
    EXPECT_EQ(Cached("bigCollect"), 200);
}

// Counts read at process exit, from an atexit handler, and in a forked child, which inherits
// them.
uint64_t gAtStart = 0;
// Carries the checks' result into the atexit handler, which cannot capture and decides the exit
// status.
bool gFailed = false;

TEST_F(LossCountReadTest, ReadFromAnAtexitHandlerAndAForkedChild) {
    EXPECT_TRUE(ReturnsInChild([] {
        // Taken inside the child, which starts with the counts of the tests before it.
        gAtStart = fp_analyse_loss_count(FP_ANALYSE_LOSS_NULL_ARGUMENT);
        fp_analyse_report_deferred(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            // _exit, so that the inner child runs no exit handlers and its status is the
            // comparison alone: the inherited count is one above the start.
            _exit(fp_analyse_loss_count(FP_ANALYSE_LOSS_NULL_ARGUMENT) == gAtStart + 1 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's count";
        gFailed = ::testing::Test::HasFailure();
        // Calling _exit here replaces the status given to exit below: 1 for a check that failed
        // earlier, 3 for a wrong count, 0 otherwise. The expected count is two above the start,
        // one null call before the fork and one in this handler.
        atexit([] {
            fp_analyse_report_deferred(nullptr);
            const bool counted =
                    fp_analyse_loss_count(FP_ANALYSE_LOSS_NULL_ARGUMENT) == gAtStart + 2;
            _exit(gFailed ? 1 : counted ? 0 : 3);
        });
        exit(0);
    }));
}

}  // namespace
