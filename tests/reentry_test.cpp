// Host code that calls back into the library from places where a lock might be held: the copy
// or destructor of an installed callable, an old sink destroyed while another thread reports by
// name, a log sink that sees a line logged under the by-name lock. Each runs in a forked child
// with a deadline, so a deadlock fails the case instead of hanging the suite.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "fp_analyse_c.h"
#include "host_fixture.h"
#include "param_names.h"

namespace {

using aidl::vendor::tesk::hardware::biometrics::fingerprint::FingerprintAnalysis;

class ReentryTest : public HostTest {};

// A callable that runs `action` whenever it is copied or destroyed, as chosen.
struct Noisy {
    std::function<void()> onCopy;
    std::function<void()> onDestroy;
    Noisy(std::function<void()> copy, std::function<void()> destroy)
        : onCopy(std::move(copy)), onDestroy(std::move(destroy)) {}
    Noisy(const Noisy& other) : onCopy(other.onCopy), onDestroy(other.onDestroy) {
        if (onCopy) onCopy();
    }
    ~Noisy() {
        if (onDestroy) onDestroy();
    }
    void operator()(const std::string&) const {}
};

struct HostAction {
    const char* label;
    std::function<void()> action;
};

void PrintTo(const HostAction& a, std::ostream* os) { *os << a.label; }

const HostAction kActions[] = {
        {"CallsSetReportCb", [] { FingerprintAnalysis::setReportCb(nullptr); }},
        {"CallsSetEngineDataCb", [] { FingerprintAnalysis::setEngineDataCb(nullptr); }},
        {"AddsByName", [] { fp_analyse_add_int_deferred("bootInfo", "openHalTime", 1); }},
};

class CallableReentryTest : public ReentryTest, public ::testing::WithParamInterface<HostAction> {};

TEST_P(CallableReentryTest, CopyMayCallTheLibrary) {
    EXPECT_TRUE(ReturnsInChild([] {
        const Noisy sink(GetParam().action, nullptr);
        FingerprintAnalysis::setReportCb(sink);  // copied by the setter
        FingerprintAnalysis::setEngineDataCb(
                [noisy = Noisy(GetParam().action, nullptr)](const std::string&) {
                    return std::vector<AnaData>{};
                });
    }));
}

TEST_P(CallableReentryTest, DestructorMayCallTheLibrary) {
    EXPECT_TRUE(ReturnsInChild([] {
        FingerprintAnalysis::ReportCb sink = Noisy(nullptr, GetParam().action);
        FingerprintAnalysis::setReportCb(sink);
        sink = nullptr;
        FingerprintAnalysis::setReportCb(nullptr);  // destroys the installed one
        FingerprintAnalysis::setReportCb(nullptr);
    }));
}

INSTANTIATE_TEST_SUITE_P(Actions, CallableReentryTest, ::testing::ValuesIn(kActions), ByLabel());

// Thread A reports by name and holds the by-name lock; meanwhile B replaces the sink, and the
// old sink's destructor adds by name. B must not hold the slot lock while it waits for A.
TEST_F(ReentryTest, OldSinkDestroyedDuringAByNameReportAddsByName) {
    EXPECT_TRUE(ReturnsInChild([] {
        struct AddsWhenDestroyed {
            ~AddsWhenDestroyed() { fp_analyse_add_int_deferred("bootInfo", "openHalTime", 1); }
        };
        std::atomic<bool> inReport{false}, replacing{false};
        {
            auto trigger = std::make_shared<AddsWhenDestroyed>();
            FingerprintAnalysis::setReportCb([trigger](const std::string&) {});
        }
        FingerprintAnalysis::setEngineDataCb([&](const std::string&) {
            inReport = true;
            while (!replacing) std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return std::vector<AnaData>{};
        });
        FingerprintAnalysis::addDataToEvent("errInfo", {"err_type", 1, 1});
        std::thread reporter([] { FingerprintAnalysis::reportEventData("errInfo"); });
        while (!inReport) std::this_thread::yield();
        replacing = true;
        FingerprintAnalysis::setReportCb(nullptr);
        reporter.join();
        FingerprintAnalysis::setEngineDataCb(nullptr);
        EXPECT_EQ(Cached("bootInfo"), 1);
    }));
}

// A host log sink that adds by name when it sees the overflow line, logged under the lock.
TEST_F(ReentryTest, LogSinkCalledUnderTheByNameLockIsRefused) {
    EXPECT_TRUE(ReturnsInChild([] {
        logcapture::SetHostSink([](const LogLine& line) {
            if (line == OverflowLine("errInfo")) {
                fp_analyse_add_int_deferred("bootInfo", "fromLogSink", 1);
            }
        });
        for (int i = 0; i < 201; ++i) fp_analyse_add_int_deferred("errInfo", "p", i);
        logcapture::SetHostSink(nullptr);
        EXPECT_EQ(logcapture::Lines().back(), ReentryLine("fp_analyse_add_int_deferred"));
        EXPECT_EQ(Cached("errInfo"), 200);
        EXPECT_EQ(Cached("bootInfo"), -1);
        // The thread is free again afterwards.
        fp_analyse_add_int_deferred("bootInfo", "openHalTime", 1);
        EXPECT_EQ(Cached("bootInfo"), 1);
    }));
}

// --- a report that its own callbacks re-enter ---------------------------------------------

// A callback that reports the very record being reported (its class record, or its handle
// with fp_analyse_report) is refused: the running report delivers the caller's points with the
// engine's once, and a handle is not freed under it; the outer call frees it.
struct OwnReportCase {
    const char* label;
    bool fromEngine;  // else from the sink
    bool byHandle;    // else the class record's reportData
};

void PrintTo(const OwnReportCase& c, std::ostream* os) { *os << c.label; }

class OwnReportTest : public ReentryTest, public ::testing::WithParamInterface<OwnReportCase> {};

TEST_P(OwnReportTest, IsRefusedAndTheRunningReportDeliversOnce) {
    const OwnReportCase& c = GetParam();
    // In a child: a handle freed under its running report would not fail cleanly.
    EXPECT_TRUE(ReturnsInChild([&] {
        FingerprintAnalysis event("errInfo");
        fp_analyse_event* handle = fp_analyse_create("errInfo");
        fp_analyse_add_int(handle, "err_type", 1);
        fp_analyse_add_str(handle, "err_info", "x");
        event.addData({"err_type", 1, 1000});
        event.addData({"err_info", std::string("x"), 2000});
        auto reportOwn = [&] { c.byHandle ? fp_analyse_report(handle) : event.reportData(); };
        if (c.fromEngine) {
            FingerprintAnalysis::setEngineDataCb([&](const std::string&) {
                reportOwn();
                return std::vector<AnaData>{{"engine", 7, 5}};
            });
        } else {
            engineReply = {{"engine", 7, 5}};
            FingerprintAnalysis::setReportCb([&](const std::string& json) {
                reports.push_back(json);
                reportOwn();
            });
        }
        c.byHandle ? fp_analyse_report(handle) : event.reportData();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(reports[0].find("\"err_type\":{\"value\":1,"), std::string::npos);
        EXPECT_NE(reports[0].find("\"engine\":{\"value\":7"), std::string::npos);
        const LogLines lines = Lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             OwnReportLine(c.byHandle ? "fp_analyse_report" : "reportData")),
                  1);
        EXPECT_TRUE(event.data.empty() || c.byHandle);
        if (!c.byHandle) fp_analyse_report(handle);
        FingerprintAnalysis::setEngineDataCb(nullptr);
        FingerprintAnalysis::setReportCb(nullptr);
    }));
}

INSTANTIATE_TEST_SUITE_P(Callbacks, OwnReportTest,
                         ::testing::Values(OwnReportCase{"EngineReportsItsRecord", true, false},
                                           OwnReportCase{"SinkReportsItsRecord", false, false},
                                           OwnReportCase{"EngineReportsItsHandle", true, true},
                                           OwnReportCase{"SinkReportsItsHandle", false, true}),
                         ByLabel());

// A handle has no next report: a point its sink adds while fp_analyse_report runs is freed with
// it, and said so.
TEST_F(ReentryTest, PointAddedByTheSinkToAReportedHandleIsLoggedAsLost) {
    static fp_analyse_event* sEvent = nullptr;
    FingerprintAnalysis::setReportCb([](const std::string&) {
        fp_analyse_add_int(sEvent, "late", 1);
        fp_analyse_add_int(sEvent, "later", 2);
    });
    sEvent = fp_analyse_create("errInfo");
    fp_analyse_add_int(sEvent, "err_type", 1);
    fp_analyse_add_str(sEvent, "err_info", "x");
    fp_analyse_report(sEvent);
    EXPECT_EQ(Lines().back(), LostPointsLine("errInfo", 2));
}

// Points a callback adds to the record under its own report are kept for the next report.
TEST_F(ReentryTest, PointAddedByTheSinkWaitsForTheNextReport) {
    FingerprintAnalysis event = MakeEvent("errInfo", {"err_type", "err_info"});
    engineReply = {{"engine", 7, 5}};
    FingerprintAnalysis::setReportCb([&](const std::string& json) {
        reports.push_back(json);
        if (reports.size() == 1) event.addData({"late", 3, 2000});
    });
    event.reportData();
    EXPECT_EQ(Keys(event), (std::vector<std::string>{"late"}));
    event.reportData();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NE(reports[1].find("\"late\""), std::string::npos);
    EXPECT_EQ(reports[1].find("\"err_type\""), std::string::npos);
}

// A sink that adds to a full record and then throws: the caller's points come back, none of
// the engine's, and the sink's point after them, the oldest dropped as addData drops it.
TEST_F(ReentryTest, SinkAddingAtTheBoundThenThrowingLeavesTheCallersPoints) {
    std::vector<std::string> keys;
    for (size_t i = 0; i < FingerprintAnalysis::kMaxDataCount; ++i) {
        keys.push_back("k" + std::to_string(i));
    }
    FingerprintAnalysis event = MakeEvent("errInfo", keys);
    engineReply = {{"engine", 7, 5}};
    FingerprintAnalysis::setReportCb([&](const std::string&) {
        event.addData({"late", 3, 2000});
        throw std::runtime_error("sink");
    });
    EXPECT_THROW(event.reportData(), std::runtime_error);
    std::vector<std::string> expected(keys.begin() + 1, keys.end());
    expected.push_back("late");
    EXPECT_EQ(Keys(event), expected);
    EXPECT_EQ(Lines().back(), OverflowLine("errInfo"));
}

// A host log sink that adds by name on every ERROR line: the add refused under the lock logs
// its refusal once, and the refusal's own line cannot start the sink again and again.
TEST_F(ReentryTest, LogSinkAddingOnEveryErrorLineCannotRecurse) {
    EXPECT_TRUE(ReturnsInChild([] {
        logcapture::SetHostSink([](const LogLine& line) {
            if (line.priority == Error("").priority) {
                fp_analyse_add_int_deferred("bootInfo", "fromLogSink", 1);
            }
        });
        for (int i = 0; i < 201; ++i) fp_analyse_add_int_deferred("errInfo", "p", i);
        logcapture::SetHostSink(nullptr);
        const LogLines lines = logcapture::Lines();
        EXPECT_EQ(
                std::count(lines.begin(), lines.end(), ReentryLine("fp_analyse_add_int_deferred")),
                1);
        EXPECT_EQ(Cached("errInfo"), 200);
        EXPECT_EQ(Cached("bootInfo"), -1);  // every ERROR line came under the lock
    }));
}

}  // namespace
