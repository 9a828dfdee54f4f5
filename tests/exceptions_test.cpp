// Callbacks that throw and allocations that fail: the class interface lets the exception reach
// its caller with the record as it was before the report; the C interface logs and goes on.
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "alloc_hook.h"
#include "fp_analyse_c.h"
#include "host_fixture.h"
#include "param_names.h"

namespace {

using KeyList = std::vector<std::string>;

enum class Thrower { kEngine, kSink };
// The two class paths let the exception out, the two C paths log it. With kHandle no record
// outlives the report, so there is nothing to compare afterwards.
enum class Path { kClass, kClassByName, kHandle, kCByName };

// One callback failure on one reporting path. `raise` runs inside the callback chosen by `thrower`
// and must not return normally.
struct ThrowCase {
    const char* label;
    Thrower thrower;
    Path path;
    std::function<void()> raise;
    const char* what;  // as the C functions log it
};

void PrintTo(const ThrowCase& c, std::ostream* os) { *os << c.label; }

// Both callbacks meet all four paths. `throw 42` is no std::exception and has no what(), so its
// log text is "unknown".
const ThrowCase kThrowCases[] = {
        {"SinkRuntimeErrorByClass", Thrower::kSink, Path::kClass,
         [] { throw std::runtime_error("boom"); }, "boom"},
        {"SinkBadAllocByName", Thrower::kSink, Path::kClassByName, [] { throw std::bad_alloc(); },
         "std::bad_alloc"},
        {"EngineIntByClass", Thrower::kEngine, Path::kClass, [] { throw 42; }, "unknown"},
        {"EngineRuntimeErrorByName", Thrower::kEngine, Path::kClassByName,
         [] { throw std::runtime_error("engine down"); }, "engine down"},
        {"SinkRuntimeErrorByHandle", Thrower::kSink, Path::kHandle,
         [] { throw std::runtime_error("boom"); }, "boom"},
        {"EngineIntByHandle", Thrower::kEngine, Path::kHandle, [] { throw 42; }, "unknown"},
        {"SinkBadAllocByCName", Thrower::kSink, Path::kCByName, [] { throw std::bad_alloc(); },
         "std::bad_alloc"},
        {"EngineRuntimeErrorByCName", Thrower::kEngine, Path::kCByName,
         [] { throw std::runtime_error("engine down"); }, "engine down"},
};

// Installs an engine and a sink callback that share one countdown; the case decides which of them
// throws.
class ThrowingCallbackTest : public HostTest, public ::testing::WithParamInterface<ThrowCase> {
  protected:
    void SetUp() override {
        // The base set-up goes first, so the callbacks installed below are the ones in force
        // during the test.
        HostTest::SetUp();
        const ThrowCase& c = GetParam();
        // Each callback throws while throwsLeft > 0, after the sink has seen the text.
        FingerprintAnalysis::setEngineDataCb([this, &c](const std::string&) {
            // The count drops before the throw, because nothing after raise() runs; the other way
            // round the callback would throw forever.
            if (c.thrower == Thrower::kEngine && throwsLeft > 0) --throwsLeft, c.raise();
            return std::vector<AnaData>{{"engine", 7, 7}};
        });
        FingerprintAnalysis::setReportCb([this, &c](const std::string& json) {
            // The text is stored before the throw, so failed sink attempts count in `reports` too.
            reports.push_back(json);
            if (c.thrower == Thrower::kSink && throwsLeft > 0) --throwsLeft, c.raise();
        });
    }

    static size_t Count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; ++at) ++n;
        return n;
    }

    // Zero until the test sets it, so no callback throws while events are being filled.
    int throwsLeft = 0;
};

// The report fails three times, then succeeds: each attempt leaves the caller's points only,
// so every text carries the engine's point exactly once.
TEST_P(ThrowingCallbackTest, LeavesTheCallersPointsAndDeliversEngineDataOnce) {
    const ThrowCase& c = GetParam();
    // The outer two are the keys this event starts and ends with; "middle" shows where the
    // engine's point lands between them.
    const KeyList callerKeys = {"err_type", "middle", "err_info"};
    fp_analyse_event* handle = nullptr;
    FingerprintAnalysis event("errInfo");
    // Reads the record that must survive a failed report: the local event, or the cached one under
    // its mutex. at() throws if the entry is gone, so the by-name paths also need the entry to
    // stay.
    const auto keysNow = [&] {
        if (c.path == Path::kClass) return Keys(event);
        std::lock_guard<std::mutex> lock(FingerprintAnalysis::sDeferredMutex);
        return Keys(FingerprintAnalysis::sDeferredCache.at("errInfo"));
    };
    // The handle path adds nothing here, since its event is built anew for each report.
    for (const std::string& key : callerKeys) {
        if (c.path == Path::kClass) event.addData({key, 1, 1});
        if (c.path == Path::kClassByName)
            FingerprintAnalysis::addDataToEvent("errInfo", {key, 1, 1});
        if (c.path == Path::kCByName) fp_analyse_add_int_deferred("errInfo", key.c_str(), 1);
    }
    // Makes one attempt on the chosen path. The record paths reuse the same points each time,
    // which is what shows whether a failed attempt left something behind.
    const std::function<void()> report = [&] {
        switch (c.path) {
            case Path::kClass:
                event.reportData();
                break;
            case Path::kClassByName:
                FingerprintAnalysis::reportEventData("errInfo");
                break;
            case Path::kHandle:
                handle = fp_analyse_create("errInfo");
                for (const std::string& key : callerKeys)
                    fp_analyse_add_int(handle, key.c_str(), 1);
                fp_analyse_report(handle);  // frees the handle, whatever happens
                break;
            case Path::kCByName:
                fp_analyse_report_deferred("errInfo");
                break;
        }
    };

    throwsLeft = 3;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Keeps the last log line checked below from being one of an earlier attempt.
        ClearLog();
        if (c.path == Path::kClass || c.path == Path::kClassByName) {
            // Accepts any type, as one of the class cases throws an int.
            EXPECT_ANY_THROW(report());
        } else {
            report();
            const char* function =
                    c.path == Path::kHandle ? "fp_analyse_report" : "fp_analyse_report_deferred";
            EXPECT_EQ(Lines().back(), ExceptionLine(function, c.what));
        }
        if (c.path != Path::kHandle) {
            // An engine point left behind would show up here, and twice in the next attempt's
            // text.
            EXPECT_EQ(keysNow(), callerKeys) << "attempt " << attempt;
        }
    }
    // throwsLeft is now 0, so this fourth attempt goes through.
    report();
    const std::string last = reports.back();
    for (const std::string& json : reports) EXPECT_EQ(Count(json, "\"engine\""), 1u) << json;
    // A throwing sink has seen the text on all 3 failures and the success, 4 in all. A throwing
    // engine stops the report before the sink gets any text, leaving 1.
    EXPECT_EQ(reports.size(), c.thrower == Thrower::kSink ? 4u : 1u);
    // Engine data goes in before the caller's last point, so err_info still closes the event.
    EXPECT_LT(last.find("\"middle\""), last.find("\"engine\""));
    EXPECT_LT(last.find("\"engine\""), last.find("\"err_info\""));
    if (c.path != Path::kHandle) {
        // Success uses up the points; a cached entry stays, but empty.
        EXPECT_TRUE(keysNow().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ThrowingCallbackTest, ::testing::ValuesIn(kThrowCases), ByLabel());

class FailureTest : public HostTest {};

// A throwing sink after a merge past the bound: the record is back at its 200 points.
TEST_F(FailureTest, ThrowingReportLeavesNoRecordAboveTheBound) {
    // Far more than the bound, so undoing the merge has to remove thousands of points, not just
    // one.
    engineReply.assign(10000, AnaData{"engine", 1, 1});
    FingerprintAnalysis::setReportCb([](const std::string&) { throw std::runtime_error("x"); });
    FingerprintAnalysis event("errInfo");
    // Exactly 200 points: one more would drop p0 before the report even starts.
    for (int i = 0; i < 200; ++i) event.addData({"p" + std::to_string(i), i, i});
    EXPECT_THROW(event.reportData(), std::runtime_error);
    ASSERT_EQ(event.data.size(), 200u);
    EXPECT_EQ(event.data.front().key, "p0");
    EXPECT_EQ(event.data.back().key, "p199");
    // The size alone would not show memory still held for the 10000 merged points.
    EXPECT_LE(event.data.capacity(), 2 * FingerprintAnalysis::kMaxDataCount);
}

// Allocations that fail inside the library: the C functions log and change nothing.
struct AllocationCase {
    // `call` gets a live handle and a 1 MiB string, used as a value or as an event name;
    // `function` is the name expected in the log line.
    const char* label;
    std::function<void(fp_analyse_event*, const char* huge)> call;
    const char* function;
};

void PrintTo(const AllocationCase& c, std::ostream* os) { *os << c.label; }

// Cases that work by name or create an event ignore the handle. A failed create must also return
// null.
const AllocationCase kAllocationCases[] = {
        {"AddStr", [](fp_analyse_event* e, const char* huge) { fp_analyse_add_str(e, "k", huge); },
         "fp_analyse_add_str"},
        {"AddStrDeferred",
         [](fp_analyse_event*, const char* huge) {
             fp_analyse_add_str_deferred("errInfo", "k", huge);
         },
         "fp_analyse_add_str_deferred"},
        {"AddIntDeferredWithHugeName",
         [](fp_analyse_event*, const char* huge) { fp_analyse_add_int_deferred(huge, "k", 1); },
         "fp_analyse_add_int_deferred"},
        {"CreateWithHugeName",
         [](fp_analyse_event*, const char* huge) { EXPECT_EQ(fp_analyse_create(huge), nullptr); },
         "fp_analyse_create"},
};

class FailedAllocationTest : public FailureTest,
                             public ::testing::WithParamInterface<AllocationCase> {};

TEST_P(FailedAllocationTest, IsLoggedAndAddsNothing) {
    if (!allochook::Available()) GTEST_SKIP() << "no counting operator new in this build";
    // Built before the limit applies. Its 1048576 bytes are over the 524288 limit below, so a copy
    // of it fails while short keys and log lines still fit.
    const std::string huge(1 << 20, 'x');
    fp_analyse_event* event = fp_analyse_create("errInfo");
    fp_analyse_add_int(event, "err_type", 1);
    // Both records start with one point, so an addition or a loss would show in either.
    fp_analyse_add_int_deferred("errInfo", "err_type", 1);
    ClearLog();
    {
        const allochook::FailAllocationsFrom fail(1 << 19);
        GetParam().call(event, huge.c_str());
    }
    EXPECT_EQ(Lines(), LogLines{ExceptionLine(GetParam().function, "std::bad_alloc")});
    // The C handle is read as the class object behind it, which ties this test to that
    // representation.
    EXPECT_EQ(Keys(*reinterpret_cast<FingerprintAnalysis*>(event)), KeyList{"err_type"});
    {
        std::lock_guard<std::mutex> lock(FingerprintAnalysis::sDeferredMutex);
        // A failed add under the huge name must not leave an empty entry in the cache.
        EXPECT_EQ(FingerprintAnalysis::sDeferredCache.size(), 1u);
        EXPECT_EQ(Keys(FingerprintAnalysis::sDeferredCache.at("errInfo")), KeyList{"err_type"});
    }
    // Reporting also frees the handle.
    fp_analyse_report(event);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedAllocationTest, ::testing::ValuesIn(kAllocationCases),
                         ByLabel());

// At 200 points an add drops the oldest. The copy of the new point has to succeed before that, or
// a failure would cost p0 and log a drop for nothing.
TEST_F(FailureTest, FailedCopyAtTheBoundDropsNothing) {
    if (!allochook::Available()) GTEST_SKIP() << "no counting operator new in this build";
    FingerprintAnalysis event("errInfo");
    for (int i = 0; i < 200; ++i) event.addData({"p" + std::to_string(i), i, i});
    // Made outside the limited scope, because the test's own string needs a large block too.
    const AnaData huge{"k", std::string(1 << 20, 'x'), 1};
    ClearLog();
    {
        const allochook::FailAllocationsFrom fail(1 << 19);
        EXPECT_THROW(event.addData(huge), std::bad_alloc);
    }
    ASSERT_EQ(event.data.size(), 200u);
    EXPECT_EQ(event.data.front().key, "p0");
    EXPECT_TRUE(Lines().empty());
}

// The text itself cannot be allocated: the report is given up, the handle freed, the cached
// record keeps the caller's points.
TEST_F(FailureTest, TextThatCannotBeAllocatedIsGivenUp) {
    if (!allochook::Available()) GTEST_SKIP() << "no counting operator new in this build";
    engineReply = {{"engine", 1, 1}};
    const std::string huge(1 << 20, 'x');
    fp_analyse_event* event = fp_analyse_create("errInfo");
    // Filled before the limit is set, so that only the reports can run into it.
    fp_analyse_add_str(event, "err_type", huge.c_str());
    fp_analyse_add_str_deferred("errInfo", "err_type", huge.c_str());
    fp_analyse_add_int_deferred("errInfo", "err_info", 2);
    ClearLog();
    {
        // The text holds the 1048576-byte value plus keys and punctuation, so it needs a block
        // above this limit.
        const allochook::FailAllocationsFrom fail(1 << 20);
        fp_analyse_report(event);
        EXPECT_EQ(Lines().back(), ExceptionLine("fp_analyse_report", "std::bad_alloc"));
        fp_analyse_report_deferred("errInfo");
        EXPECT_EQ(Lines().back(), ExceptionLine("fp_analyse_report_deferred", "std::bad_alloc"));
    }
    EXPECT_TRUE(reports.empty());
    std::lock_guard<std::mutex> lock(FingerprintAnalysis::sDeferredMutex);
    // The caller's two points are still there in order, with no engine point between them.
    EXPECT_EQ(Keys(FingerprintAnalysis::sDeferredCache.at("errInfo")),
              (KeyList{"err_type", "err_info"}));
}

}  // namespace
