// The host's liblog logger is a callback too: it may call any function of the library on any
// line the library writes. Each case installs a real logger through liblog, drives the library
// as a host would and runs in a forked child with a deadline, so that a recursion or a deadlock
// fails the case instead of the suite; the sanitizer builds catch a freed handle in use.
#include "host_logger.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FingerprintAnalysis.h"
#include "child_process.h"
#include "fp_analyse_c.h"
#include "param_names.h"
#include "recording_host.h"

namespace {

using aidl::vendor::tesk::hardware::biometrics::fingerprint::AnaData;
using aidl::vendor::tesk::hardware::biometrics::fingerprint::FingerprintAnalysis;
using Lines = std::vector<LogLine>;
using Reports = std::vector<std::string>;

fp_analyse_event* gHandle = nullptr;  // the handle whose lines the logger sees
FingerprintAnalysis* gRecord = nullptr;
std::string gSeenByLogger;  // the record's text, as the logger read it

size_t Count(const Lines& lines, const LogLine& line) {
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

void ReportHandle(const char* name, const char* first, const char* last) {
    gHandle = fp_analyse_create(name);
    fp_analyse_add_int(gHandle, first, 1);
    fp_analyse_add_int(gHandle, last, 2);
    fp_analyse_report(gHandle);
}
void ReportBootInfo() { ReportHandle("bootInfo", "openHalTime", "addServiceTime"); }

// A record at the bound whose sink adds a point and throws: its restore drops the oldest.
void AtTheBoundWithAThrowingSink(FingerprintAnalysis& event) {
    for (int i = 0; i < 200; ++i) event.addData({"k" + std::to_string(i), i, i});
    gRecord = &event;
    FingerprintAnalysis::setReportCb([](const std::string&) {
        gRecord->addData({"late", 1, 1});
        throw std::runtime_error("sink");
    });
}

struct LoggerCase {
    const char* label;
    std::function<void(const LogLine&)> onLine;  // what the logger calls on each library line
    std::function<void()> drive;                 // what the host does meanwhile
    std::function<void(const Lines&, const Reports&)> check;
    bool throwsThroughLiblog = false;

    friend void PrintTo(const LoggerCase& c, std::ostream* os) { *os << c.label; }
};

const LoggerCase kCases[] = {
        {"ReportsTheHandleOnItsEntryLine",
         [](const LogLine& line) {
             if (line == EntryLine("bootInfo", 2)) fp_analyse_report(gHandle);
         },
         ReportBootInfo,
         [](const Lines& lines, const Reports& reports) {
             EXPECT_EQ(Count(lines, OwnReportLine("fp_analyse_report")), 1u);
             EXPECT_EQ(reports.size(), 1u);
         }},
        {"ReportsTheHandleOnItsRuleLine",
         [](const LogLine& line) {
             if (line.text.rfind("rule [", 0) == 0) fp_analyse_report(gHandle);
         },
         [] { ReportHandle("bootInfo", "wrongBegin", "wrongOver"); },
         [](const Lines& lines, const Reports& reports) {
             EXPECT_EQ(Count(lines, OwnReportLine("fp_analyse_report")), 2u);
             EXPECT_EQ(reports.size(), 1u);
         }},
        {"ReportsTheHandleOnItsOverflowLine",
         [](const LogLine& line) {
             if (line == OverflowLine("bootInfo")) fp_analyse_report(gHandle);
         },
         [] {
             gHandle = fp_analyse_create("bootInfo");
             for (int i = 0; i < 202; ++i) fp_analyse_add_int(gHandle, "openHalTime", i);
             fp_analyse_report(gHandle);
         },
         [](const Lines& lines, const Reports& reports) {
             EXPECT_EQ(Count(lines, OwnReportLine("fp_analyse_report")), 2u);
             ASSERT_EQ(reports.size(), 1u);
             EXPECT_NE(reports[0].find("\"value\":2,"), std::string::npos);  // 0 and 1 dropped
             EXPECT_EQ(reports[0].find("\"value\":1,"), std::string::npos);
         }},
        {"ReportsTheClassRecordOnItsEntryLine",
         [](const LogLine& line) {
             if (line == EntryLine("bootInfo", 2)) gRecord->reportData();
         },
         [] {
             FingerprintAnalysis event("bootInfo");
             event.addData({"openHalTime", 1, 10});
             event.addData({"addServiceTime", 2, 20});
             gRecord = &event;
             event.reportData();
             EXPECT_TRUE(event.data.empty());
         },
         [](const Lines& lines, const Reports& reports) {
             EXPECT_EQ(Count(lines, OwnReportLine("reportData")), 1u);
             EXPECT_EQ(reports.size(), 1u);
         }},
        // A by-name call from the logger is refused with one line: it would wait for the cache's
        // lock while the logger runs.
        {"ReportsByNameOnEveryLine", [](const LogLine&) { fp_analyse_report_deferred("bootInfo"); },
         [] {
             fp_analyse_add_int_deferred("bootInfo", "openHalTime", 1);
             fp_analyse_add_int_deferred("bootInfo", "addServiceTime", 2);
             fp_analyse_report_deferred("bootInfo");
         },
         [](const Lines& lines, const Reports& reports) {
             // The line before the lock is taken, and those under it: one refusal each.
             EXPECT_EQ(Count(lines, LogSinkLine("fp_analyse_report_deferred")), 1u);
             EXPECT_EQ(Count(lines, ReentryLine("fp_analyse_report_deferred")), 1u);
             EXPECT_EQ(lines.size(), 6u);
             EXPECT_EQ(reports.size(), 1u);
         }},
        {"RecordsErrorLinesByName",
         [](const LogLine& line) {
             if (line.priority == Error("").priority) {
                 fp_analyse_add_str_deferred("errInfo", "err_info", line.text.c_str());
             }
         },
         [] { ReportHandle("bootInfo", "wrongBegin", "wrongOver"); },
         [](const Lines& lines, const Reports& reports) {
             EXPECT_EQ(Count(lines, LogSinkLine("fp_analyse_add_str_deferred")),
                       2u);  // one a rule line each
             EXPECT_EQ(recordinghost::Cached("errInfo"), -1);
             EXPECT_EQ(reports.size(), 1u);
         }},
        // A call the logger makes runs, but writes no line: a logger that records every line as
        // an event of its own stops after one level.
        {"RecordsEveryLineByHandle",
         [](const LogLine& line) {
             fp_analyse_event* e = fp_analyse_create("errInfo");
             fp_analyse_add_int(e, "err_type", line.priority);
             fp_analyse_add_str(e, "err_info", line.text.c_str());
             fp_analyse_report(e);
         },
         ReportBootInfo,
         [](const Lines& lines, const Reports& reports) {
             EXPECT_EQ(lines.size(), 3u);  // the entry, toJson and delivery lines
             ASSERT_EQ(reports.size(), 4u);
             for (size_t i = 0; i < 3; ++i) {
                 EXPECT_NE(reports[i].find("\"event\":\"errInfo\""), std::string::npos) << i;
             }
         }},
        {"PassesNullOnEveryLine",
         [](const LogLine&) {
             fp_analyse_create(nullptr);
             fp_analyse_report_deferred(nullptr);
         },
         ReportBootInfo,
         [](const Lines& lines, const Reports& reports) {
             EXPECT_EQ(Count(lines, NullArgumentLine("fp_analyse_create")), 3u);
             EXPECT_EQ(Count(lines, NullArgumentLine("fp_analyse_report_deferred")), 3u);
             EXPECT_EQ(lines.size(), 9u);
             EXPECT_EQ(reports.size(), 1u);
         }},
        // What the logger throws stays in the library: no C function lets it out, and no report
        // of either interface sees it.
        {"ThrowsOnEveryLine", [](const LogLine&) { throw std::runtime_error("logger"); },
         [] {
             ReportBootInfo();
             fp_analyse_add_int_deferred("errInfo", "err_type", 1);
             fp_analyse_add_int_deferred("errInfo", "err_info", 2);
             fp_analyse_report_deferred("errInfo");
             fp_analyse_create(nullptr);
             FingerprintAnalysis event("bootInfo");
             event.addData({"openHalTime", 1, 10});
             event.reportData();
         },
         [](const Lines&, const Reports& reports) { EXPECT_EQ(reports.size(), 3u); }, true},
        // The sink throws after adding a point at the bound, so the restore drops the oldest and
        // logs it, and the logger throws there: the caller's points still come back.
        {"ThrowsWhileAThrownReportRestoresTheRecord",
         [](const LogLine& line) {
             if (line == OverflowLine("bootInfo")) throw std::runtime_error("logger");
         },
         [] {
             FingerprintAnalysis event("bootInfo");
             AtTheBoundWithAThrowingSink(event);
             try {
                 event.reportData();
                 ADD_FAILURE() << "the sink's exception did not arrive";
             } catch (const std::runtime_error& e) {
                 EXPECT_STREQ(e.what(), "sink");
             }
             ASSERT_EQ(event.data.size(), 200u);
             EXPECT_EQ(event.data.front().key, "k1");
             EXPECT_EQ(event.data[198].key, "k199");
             EXPECT_EQ(event.data.back().key, "late");
         },
         [](const Lines& lines, const Reports&) {
             EXPECT_EQ(Count(lines, OverflowLine("bootInfo")), 1u);
         },
         true},
        // The same restore, with a logger that adds to the record and reads it on the drop
        // line: the restore is done by then, so the logger sees the whole record, and its
        // point is kept as any callback's is.
        {"AddsToAndReadsTheRecordARestoreDropsFrom",
         [](const LogLine& line) {
             if (!(line == OverflowLine("bootInfo")) || gRecord->data.back().key == "fromLogger") {
                 return;
             }
             gRecord->addData({"fromLogger", 1, 1});
             gSeenByLogger = gRecord->toJson();
         },
         [] {
             FingerprintAnalysis event("bootInfo");
             AtTheBoundWithAThrowingSink(event);
             EXPECT_THROW(event.reportData(), std::runtime_error);
             ASSERT_EQ(event.data.size(), 200u);
             EXPECT_EQ(event.data[198].key, "late");
             EXPECT_EQ(event.data.back().key, "fromLogger");
             EXPECT_EQ(gSeenByLogger, event.toJson());
         },
         [](const Lines& lines, const Reports&) {
             EXPECT_EQ(Count(lines, OverflowLine("bootInfo")), 1u);
             EXPECT_EQ(gSeenByLogger.find("\"\":"), std::string::npos) << "a moved-from point";
         }},
};

class HostLoggerTest : public ::testing::TestWithParam<LoggerCase> {};

TEST_P(HostLoggerTest, CallsBackBoundedAndSound) {
    const LoggerCase& c = GetParam();
#if defined(__arm__) && !defined(__ANDROID__)
    // Debian's armhf liblog is built without unwind tables, so an exception cannot leave a
    // logger there at all: the runtime terminates before the library sees it.
    if (c.throwsThroughLiblog) GTEST_SKIP() << "no exception unwinds through this liblog";
#endif
    EXPECT_TRUE(ReturnsInChild([&] {
        recordinghost::Install();
        hostlogger::Clear();
        hostlogger::Install(c.onLine);
        c.drive();
        hostlogger::Install(nullptr);
        c.check(hostlogger::Lines(), recordinghost::Reports());
    }));
}

INSTANTIATE_TEST_SUITE_P(Loggers, HostLoggerTest, ::testing::ValuesIn(kCases), ByLabel());

// liblog may hold a lock around the logger (Debian's does) and a host's logger may take its
// own, while the library logs with the cache's lock held: a by-name call from the logger would
// close the cycle. Under ThreadSanitizer a lock-order inversion ends the child.
TEST(HostLoggerLockOrder, ByNameFromTheLoggerWhileAnotherThreadReportsByName) {
    EXPECT_TRUE(ReturnsInChild(
            [] {
                recordinghost::Install();
                hostlogger::Install([](const LogLine&) {
                    fp_analyse_add_int_deferred("errInfo", "err_type", 1);
                });
                std::thread byName([] {
                    for (int i = 0; i < 200; ++i) {
                        fp_analyse_add_int_deferred("bootInfo", "openHalTime", i);
                        fp_analyse_add_int_deferred("bootInfo", "addServiceTime", i);
                        fp_analyse_report_deferred("bootInfo");
                    }
                });
                std::thread byHandle([] {
                    for (int i = 0; i < 200; ++i) ReportHandle("errInfo", "err_type", "err_info");
                });
                byName.join();
                byHandle.join();
                hostlogger::Install(nullptr);
                EXPECT_EQ(recordinghost::Cached("errInfo"), -1);
                EXPECT_EQ(recordinghost::Reports().size(), 400u);
            },
            60));
}

}  // namespace
