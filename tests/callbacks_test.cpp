/*
 * Tests the static slots for the report sink and the engine data callback: emptying them,
 * replacing them, and replacing them while their own callback or another thread's report is
 * running. The slots outlive a test body, so tests that install a sink referring to local
 * variables empty the slot before those go out of scope.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "host_fixture.h"

namespace {

class CallbackSlotTest : public HostTest {
  protected:
    void Report() { MakeEvent("errInfo", {"err_type", "err_info"}).reportData(); }
};

TEST_F(CallbackSlotTest, EmptiedSinkReceivesNothingMore) {
    Report();
    FingerprintAnalysis::setReportCb(nullptr);
    Report();
    // The one report is from before the slot was emptied.
    EXPECT_EQ(reports.size(), 1u);
}

// The slot holds its own copy: the caller's function may go away right after.
TEST_F(CallbackSlotTest, SecondSinkReplacesTheFirst) {
    std::vector<std::string> second;
    FingerprintAnalysis::ReportCb sink = [&second](const std::string& json) {
        second.push_back(json);
    };
    FingerprintAnalysis::setReportCb(sink);
    sink = nullptr;
    Report();
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(second.size(), 1u);
    // The slot's copy still refers to `second`, a local of this test.
    FingerprintAnalysis::setReportCb(nullptr);
}

TEST_F(CallbackSlotTest, EverySetReportCbLogsOnceAndSetEngineDataCbNever) {
    FingerprintAnalysis::setReportCb(nullptr);
    FingerprintAnalysis::setReportCb([](const std::string&) {});
    FingerprintAnalysis::setEngineDataCb(nullptr);
    FingerprintAnalysis::setEngineDataCb([](const std::string&) { return std::vector<AnaData>{}; });
    // Setting null logs the same line as setting a function, hence two lines for the two sink
    // calls and none for the engine calls.
    EXPECT_EQ(Lines(), (LogLines{SetReportCbLine(), SetReportCbLine()}));
}

// Dies loudly if used after its destructor ran.
struct Canary {
    int state = 0x5afe;
    Canary() = default;
    // Each copy of a closure carries its own state, so the check concerns the very copy that is
    // running.
    Canary(const Canary&) = default;
    ~Canary() { state = 0xdead; }
    bool alive() const { return state == 0x5afe; }
};

TEST_F(CallbackSlotTest, CallbacksMayReplaceTheirOwnSlotWhileRunning) {
    bool engineAliveAfterReset = false;
    bool sinkAliveAfterReset = false;
    std::vector<std::string> next;
    const Canary canary;
    FingerprintAnalysis::setEngineDataCb([canary, &engineAliveAfterReset](const std::string&) {
        // This empties the slot the running function came from. The captures used afterwards stay
        // valid only if the reporter keeps the function alive for the whole call.
        FingerprintAnalysis::setEngineDataCb(nullptr);
        engineAliveAfterReset = canary.alive();
        return std::vector<AnaData>{{"engine", 1, 1}};
    });
    FingerprintAnalysis::setReportCb(
            [canary, &sinkAliveAfterReset, &next, this](const std::string& json) {
                FingerprintAnalysis::setReportCb(
                        [&next](const std::string& text) { next.push_back(text); });
                sinkAliveAfterReset = canary.alive();
                reports.push_back(json);
            });
    Report();
    EXPECT_TRUE(engineAliveAfterReset);
    EXPECT_TRUE(sinkAliveAfterReset);
    ASSERT_EQ(reports.size(), 1u);
    // The engine callback emptied its slot, yet the points it returned still belong to the report
    // under way.
    EXPECT_NE(reports[0].find("engine"), std::string::npos);

    Report();  // the replacements are in place now
    // The second report goes to `next` alone, and without an engine point, since both slots
    // changed during the first.
    EXPECT_EQ(reports.size(), 1u);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].find("engine"), std::string::npos);
    FingerprintAnalysis::setReportCb(nullptr);
}

TEST_F(CallbackSlotTest, ReplacingTheSinkWhileReportingLosesNoReport) {
    constexpr int kReports = 2000;
    std::atomic<int> delivered{0};
    const auto sink = [&delivered](const std::string&) { ++delivered; };
    FingerprintAnalysis::setReportCb(sink);
    std::thread setter([&] {
        // Every call installs the same sink, so whichever copy a report picks up adds to the one
        // counter. Exactly 2000 deliveries then rule out both a lost report and a doubled one.
        for (int i = 0; i < kReports; ++i) FingerprintAnalysis::setReportCb(sink);
    });
    for (int i = 0; i < kReports; ++i) Report();
    setter.join();
    EXPECT_EQ(delivered.load(), kReports);
    // Emptied after the join, when the other thread can no longer put back a sink that refers to
    // `delivered`.
    FingerprintAnalysis::setReportCb(nullptr);
}

}  // namespace
