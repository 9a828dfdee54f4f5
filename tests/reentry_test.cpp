// Host code that calls back into the library from places where a lock might be held: the copy
// or destructor of an installed callable, an old sink destroyed while another thread reports by
// name, a log sink that sees a line logged under the by-name lock. Each runs in a forked child
// with a deadline, so a deadlock fails the case instead of hanging the suite.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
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
        EXPECT_EQ(logcapture::Lines().back(), ReentryLine("addDataToEvent"));
        EXPECT_EQ(Cached("errInfo"), 200);
        EXPECT_EQ(Cached("bootInfo"), -1);
        // The thread is free again afterwards.
        fp_analyse_add_int_deferred("bootInfo", "openHalTime", 1);
        EXPECT_EQ(Cached("bootInfo"), 1);
    }));
}

}  // namespace
