#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "fp_analyse_c.h"
#include "fp_analyse_events.h"
#include "host_fixture.h"

namespace {

class DeferredTest : public HostTest {
  protected:
    static void Add(const std::string& name, const std::string& key, int value) {
        FingerprintAnalysis::addDataToEvent(name, {key, value, value});
    }

    // Points cached under `name`, or -1 when there is no entry.
};

TEST_F(DeferredTest, ReportsOnlyTheNamedEvent) {
    Add("errInfo", "err_type", 1);
    Add("bootInfo", "openHalTime", 2);
    Add("errInfo", "err_info", 3);
    Add("bootInfo", "addServiceTime", 4);
    FingerprintAnalysis::reportEventData("errInfo");

    EXPECT_EQ(reports, std::vector<std::string>{
                               R"({"event":"errInfo","data":{"err_type":{"value":1,"ts":1},)"
                               R"("err_info":{"value":3,"ts":3}}})"});
    EXPECT_EQ(Cached("errInfo"), 0);
    EXPECT_EQ(Cached("bootInfo"), 2);
    EXPECT_EQ(Lines().at(0), ReportEventLine("errInfo"));
    EXPECT_EQ(Lines().at(1), EntryLine("errInfo", 2));
}

TEST_F(DeferredTest, SecondReportFindsNoData) {
    Add("errInfo", "err_type", 1);
    FingerprintAnalysis::reportEventData("errInfo");
    ClearLog();
    FingerprintAnalysis::reportEventData("errInfo");
    EXPECT_EQ(Lines(), (LogLines{ReportEventLine("errInfo"), NoDeferredDataLine("errInfo")}));
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(DeferredTest, NeverUsedNameCreatesNoEntryUntilAdded) {
    FingerprintAnalysis::reportEventData("bootInfo");
    EXPECT_EQ(Lines(), (LogLines{ReportEventLine("bootInfo"), NoDeferredDataLine("bootInfo")}));
    EXPECT_EQ(Cached("bootInfo"), -1);
    Add("bootInfo", "openHalTime", 1);
    EXPECT_EQ(Cached("bootInfo"), 1);
}

TEST_F(DeferredTest, UnknownNameIsDroppedWithItsEntry) {
    Add("someEvent", "a", 1);
    FingerprintAnalysis::reportEventData("someEvent");
    EXPECT_EQ(Lines().back(), UnknownEventLine("someEvent"));
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(Cached("someEvent"), -1);
}

// The threads take turns; each point is stamped and kept in the order its thread added it.
TEST_F(DeferredTest, PointsFromThreadsTakingTurnsKeepTheirOrder) {
    std::thread first([] { fp_analyse_add_int_deferred("bootInfo", "openHalTime", 1); });
    first.join();
    std::thread second([] { fp_analyse_add_int_deferred("bootInfo", "addServiceTime", 2); });
    second.join();
    std::thread reporter([] { fp_analyse_report_deferred("bootInfo"); });
    reporter.join();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_LT(reports[0].find("openHalTime"), reports[0].find("addServiceTime"));
    ExpectNoWarningsOrErrors();
}

// Several threads fill one event at once between its ends: the first key added before they
// start, the last after they are joined, so the rule check sees both ends wherever the lock
// puts the points between.
TEST_F(DeferredTest, ThreadsFillingOneEventBetweenItsEndsKeepItsRule) {
    constexpr int kRounds = 50, kThreads = 4;
    for (int round = 0; round < kRounds; ++round) {
        fp_analyse_add_int_deferred(FP_ANALYSE_EVENT_BOOT_INFO, FP_ANALYSE_BOOT_INFO_FIRST_KEY, 1);
        std::vector<std::thread> fillers;
        for (int t = 0; t < kThreads; ++t) {
            fillers.emplace_back(
                    [t] { fp_analyse_add_int_deferred(FP_ANALYSE_EVENT_BOOT_INFO, "step", t); });
        }
        for (auto& filler : fillers) filler.join();
        fp_analyse_add_int_deferred(FP_ANALYSE_EVENT_BOOT_INFO, FP_ANALYSE_BOOT_INFO_LAST_KEY, 2);
        fp_analyse_report_deferred(FP_ANALYSE_EVENT_BOOT_INFO);
    }
    EXPECT_EQ(reports.size(), size_t{kRounds});
    ExpectNoWarningsOrErrors();
}

// A forked child inherits what waits by name and the sink; emptying both slots and reporting
// each pending name leaves the child only its own points, and the parent keeps its own.
TEST_F(DeferredTest, ForkedChildInheritsPendingEventsUntilItReportsThemWithoutASink) {
    Add("bootInfo", "openHalTime", 1);
    EXPECT_TRUE(ReturnsInChild([this] {
        FingerprintAnalysis::reportEventData("bootInfo");
        ASSERT_EQ(reports.size(), 1u);  // the parent's point, to the parent's sink's copy
        EXPECT_NE(reports[0].find("openHalTime"), std::string::npos);
    }));
    EXPECT_TRUE(ReturnsInChild([this] {
        FingerprintAnalysis::setReportCb(nullptr);
        FingerprintAnalysis::setEngineDataCb(nullptr);
        FingerprintAnalysis::reportEventData("bootInfo");
        std::vector<std::string> own;
        FingerprintAnalysis::setReportCb([&own](const std::string& json) { own.push_back(json); });
        Add("bootInfo", "addServiceTime", 2);
        FingerprintAnalysis::reportEventData("bootInfo");
        FingerprintAnalysis::setReportCb(nullptr);
        EXPECT_TRUE(reports.empty());
        ASSERT_EQ(own.size(), 1u);
        EXPECT_EQ(own[0].find("openHalTime"), std::string::npos);
        EXPECT_NE(own[0].find("addServiceTime"), std::string::npos);
    }));
    EXPECT_EQ(Cached("bootInfo"), 1);  // the parent's point is still its own to report
}

// Adders and reporters share one name; every point is delivered exactly once. The total stays
// below the bound so that no point can be dropped, whatever the interleaving.
TEST_F(DeferredTest, ConcurrentAddsAndReportsDeliverEveryPointOnce) {
    constexpr int kAdders = 4, kPerAdder = 49;
    std::atomic<int> addersLeft{kAdders};
    std::vector<std::thread> threads;
    for (int t = 0; t < kAdders; ++t) {
        threads.emplace_back([t, &addersLeft] {
            for (int i = 0; i < kPerAdder; ++i) {
                fp_analyse_add_int_deferred("errInfo", "p", t * 1000 + i);
            }
            --addersLeft;
        });
    }
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&addersLeft] {
            while (addersLeft > 0) fp_analyse_report_deferred("errInfo");
        });
    }
    for (std::thread& t : threads) t.join();
    fp_analyse_report_deferred("errInfo");

    std::vector<int> seen;
    for (const std::string& json : reports) {
        for (size_t at = 0; (at = json.find("\"value\":", at)) != std::string::npos; ++at) {
            seen.push_back(std::stoi(json.substr(at + 8)));
        }
    }
    std::vector<int> expected;
    for (int t = 0; t < kAdders; ++t) {
        for (int i = 0; i < kPerAdder; ++i) expected.push_back(t * 1000 + i);
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, expected);
}

// --- callbacks that call back into the deferred path ----------------------------------------

TEST_F(DeferredTest, CallbacksReenteringTheDeferredPathAreRefused) {
    FingerprintAnalysis::setEngineDataCb([](const std::string&) {
        fp_analyse_add_int_deferred("errInfo", "fromEngine", 1);
        return std::vector<AnaData>{};
    });
    FingerprintAnalysis::setReportCb([this](const std::string& json) {
        reports.push_back(json);
        FingerprintAnalysis::addDataToEvent("errInfo", {"fromSink", 2, 2});
        fp_analyse_report_deferred("bootInfo");
    });
    Add("errInfo", "err_type", 1);
    Add("bootInfo", "openHalTime", 1);
    ClearLog();
    FingerprintAnalysis::reportEventData("errInfo");

    const LogLines lines = Lines();
    const auto has = [&lines](const LogLine& l) {
        return std::count(lines.begin(), lines.end(), l);
    };
    // Three calls refused, one line: a refusal is logged once per outermost by-name call.
    // It names the function called first, the engine's C call.
    EXPECT_EQ(has(ReentryLine("fp_analyse_add_int_deferred")), 1);
    EXPECT_EQ(has(ReentryLine("addDataToEvent")), 0);
    EXPECT_EQ(has(ReentryLine("fp_analyse_report_deferred")), 0);
    EXPECT_EQ(has(ReportEventLine("bootInfo")), 0);
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_EQ(Cached("errInfo"), 0);
    EXPECT_EQ(Cached("bootInfo"), 1);

    // Once the report is over the same thread may use the deferred path again.
    FingerprintAnalysis::setReportCb([this](const std::string& json) { reports.push_back(json); });
    FingerprintAnalysis::setEngineDataCb(nullptr);
    FingerprintAnalysis::reportEventData("bootInfo");
    EXPECT_EQ(reports.size(), 2u);
}

// A refusal names the function the host called, C or class, so that a C host finds its own
// call in the line.
using aidl::vendor::tesk::hardware::biometrics::fingerprint::FingerprintAnalysis;

struct RefusedCall {
    const char* function;
    void (*call)();
};

class DeferredRefusalTest : public DeferredTest,
                            public ::testing::WithParamInterface<RefusedCall> {};

TEST_P(DeferredRefusalTest, NamesTheFunctionCalled) {
    FingerprintAnalysis::setReportCb([this](const std::string& json) {
        reports.push_back(json);
        GetParam().call();
    });
    Add("errInfo", "err_type", 1);
    ClearLog();
    FingerprintAnalysis::reportEventData("errInfo");
    EXPECT_EQ(Lines().back(), ReentryLine(GetParam().function));
    EXPECT_EQ(Cached("bootInfo"), -1);
}

INSTANTIATE_TEST_SUITE_P(
        ByName, DeferredRefusalTest,
        ::testing::Values(
                RefusedCall{"fp_analyse_add_int_deferred",
                            [] { fp_analyse_add_int_deferred("bootInfo", "openHalTime", 1); }},
                RefusedCall{"fp_analyse_add_str_deferred",
                            [] { fp_analyse_add_str_deferred("bootInfo", "openHalTime", "a"); }},
                RefusedCall{"fp_analyse_report_deferred",
                            [] { fp_analyse_report_deferred("bootInfo"); }},
                RefusedCall{"addDataToEvent",
                            [] {
                                FingerprintAnalysis::addDataToEvent("bootInfo",
                                                                    {"openHalTime", 1, 1});
                            }},
                RefusedCall{"reportEventData",
                            [] { FingerprintAnalysis::reportEventData("bootInfo"); }}),
        [](const ::testing::TestParamInfo<RefusedCall>& info) {
            return std::string(info.param.function);
        });

TEST_F(DeferredTest, HandleReportCallbacksMayUseTheDeferredPath) {
    FingerprintAnalysis::setReportCb([this](const std::string& json) {
        reports.push_back(json);
        fp_analyse_add_int_deferred("bootInfo", "openHalTime", 1);
    });
    fp_analyse_event* event = fp_analyse_create("errInfo");
    fp_analyse_add_int(event, "err_type", 1);
    fp_analyse_report(event);
    EXPECT_EQ(Cached("bootInfo"), 1);
}

TEST_F(DeferredTest, OtherThreadsWaitForARunningDeferredReport) {
    std::atomic<bool> otherStarted{false}, sinkReturning{false}, waitedForSink{false};
    std::thread other;
    FingerprintAnalysis::setReportCb([&](const std::string&) {
        other = std::thread([&] {
            otherStarted = true;
            FingerprintAnalysis::addDataToEvent("errInfo", {"err_type", 5, 5});
            waitedForSink = sinkReturning.load();
        });
        while (!otherStarted) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        sinkReturning = true;
    });
    Add("errInfo", "err_type", 1);
    Add("errInfo", "err_info", 2);
    FingerprintAnalysis::reportEventData("errInfo");
    other.join();
    EXPECT_TRUE(waitedForSink);
    EXPECT_EQ(Cached("errInfo"), 1);
    ExpectNoWarningsOrErrors();
}

}  // namespace
