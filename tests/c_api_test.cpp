/*
 * Drives the C entry points, both directly and through the recorders compiled as C, and checks the
 * JSON that arrives in `reports` and the log lines that Lines() returns. By handle, a test creates
 * an event, adds points and reports it; the deferred calls name the event at each step instead.
 * The refusal tests compare the whole list of lines, so an extra line fails them as surely as a
 * missing one. A parameterized suite runs one body over a table of calls with a null argument.
 */
#include <rapidjson/document.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "boot_clock.h"
#include "c_api_calls.h"
#include "fp_analyse_c.h"
#include "host_fixture.h"

namespace {

class CApiTest : public HostTest {};

TEST_F(CApiTest, HandleEventIsStampedWithBootTime) {
    const int64_t before = BootNs();
    fp_analyse_event* event = fp_analyse_create("unlockSpeedOpticalScreenOn");
    ASSERT_NE(event, nullptr);
    fp_analyse_add_int(event, "down304", 7);
    fp_analyse_add_int(event, "onSpeedExit", 9);
    // Read before the report, so that a stamp taken only while reporting would fall outside the
    // window.
    const int64_t after = BootNs();
    fp_analyse_report(event);

    ASSERT_EQ(reports.size(), 1u);
    rapidjson::Document doc;
    doc.Parse(reports[0].c_str());
    ASSERT_FALSE(doc.HasParseError());
    EXPECT_STREQ(doc["event"].GetString(), "unlockSpeedOpticalScreenOn");
    const rapidjson::Value& data = doc["data"];
    // Asserted before the iterators are used: stepping to a second member is valid only when there
    // are two.
    ASSERT_EQ(data.MemberCount(), 2u);
    auto first = data.MemberBegin();
    auto second = first + 1;
    EXPECT_STREQ(first->name.GetString(), "down304");
    EXPECT_STREQ(second->name.GetString(), "onSpeedExit");
    EXPECT_EQ(first->value["value"].GetInt(), 7);
    const int64_t t1 = first->value["ts"].GetInt64();
    const int64_t t2 = second->value["ts"].GetInt64();
    EXPECT_GE(t1, before);
    // Equal stamps are allowed, since two adds in a row may read the same clock value.
    EXPECT_LE(t1, t2);
    EXPECT_LE(t2, after);
    ExpectNoWarningsOrErrors();
}

TEST_F(CApiTest, CCallerWritesStringsQuotedAndIntegersBare) {
    c_record_unlock_on();
    ASSERT_EQ(reports.size(), 1u);
    const std::string& json = reports[0];
    // The comma after the number pins the whole value: without it, 1 would also match 10. The C
    // side passes a"b for mode, which has to arrive with its quote escaped.
    EXPECT_NE(json.find(R"("down304":{"value":1,)"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("mode":{"value":"a\"b",)"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("onSpeedExit":{"value":-2,)"), std::string::npos) << json;
}

TEST_F(CApiTest, CCallerReportsByName) {
    c_record_boot_info();
    // rfind with position 0 can match only at the start, so this is a prefix test: the event name
    // comes first, then openHalTime as the first point.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].rfind(R"({"event":"bootInfo","data":{"openHalTime":{"value":10,)", 0), 0u)
            << reports[0];
    EXPECT_NE(reports[0].find(R"("addServiceTime":{"value":"20",)"), std::string::npos);
}

TEST_F(CApiTest, NullHandleIsSilent) {
    // One of these calls passes a null key and value along with the null handle, so the null
    // handle must also silence the null-argument line.
    c_call_with_null_handle();
    EXPECT_TRUE(Lines().empty());
    EXPECT_TRUE(reports.empty());
}

TEST_F(CApiTest, UnknownEventByHandleIsDropped) {
    fp_analyse_event* event = fp_analyse_create("noSuchEvent");
    fp_analyse_add_int(event, "a", 1);
    fp_analyse_add_str(event, "b", "2");
    fp_analyse_report(event);
    // The entry line counts both points although the name is unknown; the event is dropped after
    // that line, before the engine callback or the sink is called.
    EXPECT_EQ(Lines(), (LogLines{EntryLine("noSuchEvent", 2), UnknownEventLine("noSuchEvent")}));
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(engineCalls.empty());
}

TEST_F(CApiTest, CreateLogsNothing) {
    fp_analyse_event* event = fp_analyse_create("anything at all");
    EXPECT_TRUE(Lines().empty());
    // Reported only after the check, because the report may log; it also frees the handle.
    fp_analyse_report(event);
}

// The adds alternate between the two records, the handle taking 1 and 3 and the deferred record 2
// and 4, so a point stored in the wrong record shows up as a wrong value in one of the reports.
TEST_F(CApiTest, HandleAndDeferredRecordsOfOneNameStaySeparate) {
    fp_analyse_event* event = fp_analyse_create("errInfo");
    fp_analyse_add_int(event, "err_type", 1);
    fp_analyse_add_int_deferred("errInfo", "err_type", 2);
    fp_analyse_add_int(event, "err_info", 3);
    fp_analyse_add_int_deferred("errInfo", "err_info", 4);
    fp_analyse_report(event);
    fp_analyse_report_deferred("errInfo");
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NE(reports[0].find(R"("err_type":{"value":1,)"), std::string::npos);
    EXPECT_NE(reports[0].find(R"("err_info":{"value":3,)"), std::string::npos);
    EXPECT_EQ(reports[0].find(R"("value":2)"), std::string::npos);
    EXPECT_NE(reports[1].find(R"("err_type":{"value":2,)"), std::string::npos);
    EXPECT_NE(reports[1].find(R"("err_info":{"value":4,)"), std::string::npos);
}

// --- null arguments -------------------------------------------------------------------------

struct NullCase {
    // The name the log line must give for the refused call. `call` is handed a live handle, which
    // the deferred cases ignore.
    const char* function;
    std::function<void(fp_analyse_event*)> call;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in NullCase's namespace; a
// failing case is then printed by function name.
void PrintTo(const NullCase& c, std::ostream* os) { *os << c.function; }

// Each row makes exactly one argument null and keeps the others non-null, so the expected line can
// have only that cause. A null handle has no row, as it is ignored without a line.
const NullCase kNullCases[] = {
        {"fp_analyse_add_int", [](fp_analyse_event* e) { fp_analyse_add_int(e, nullptr, 1); }},
        {"fp_analyse_add_str", [](fp_analyse_event* e) { fp_analyse_add_str(e, nullptr, "v"); }},
        {"fp_analyse_add_str", [](fp_analyse_event* e) { fp_analyse_add_str(e, "k", nullptr); }},
        {"fp_analyse_add_int_deferred",
         [](fp_analyse_event*) { fp_analyse_add_int_deferred(nullptr, "err_type", 1); }},
        {"fp_analyse_add_int_deferred",
         [](fp_analyse_event*) { fp_analyse_add_int_deferred("errInfo", nullptr, 1); }},
        {"fp_analyse_add_str_deferred",
         [](fp_analyse_event*) { fp_analyse_add_str_deferred(nullptr, "k", "v"); }},
        {"fp_analyse_add_str_deferred",
         [](fp_analyse_event*) { fp_analyse_add_str_deferred("errInfo", nullptr, "v"); }},
        {"fp_analyse_add_str_deferred",
         [](fp_analyse_event*) { fp_analyse_add_str_deferred("errInfo", "k", nullptr); }},
        {"fp_analyse_report_deferred",
         [](fp_analyse_event*) { fp_analyse_report_deferred(nullptr); }},
};

class NullArgumentTest : public CApiTest, public ::testing::WithParamInterface<NullCase> {};

TEST_P(NullArgumentTest, LogsOnceAndChangesNothing) {
    // Both stores start with one point, so a refused call that still wrote to either would change
    // a count checked below.
    fp_analyse_add_int_deferred("errInfo", "err_type", 1);
    fp_analyse_event* event = fp_analyse_create("errInfo");
    fp_analyse_add_int(event, "err_type", 1);
    ClearLog();

    GetParam().call(event);
    EXPECT_EQ(Lines(), LogLines{NullArgumentLine(GetParam().function)});

    ClearLog();
    fp_analyse_report(event);
    // The count of 1 shows that the handle gained no point. Only the first line is compared, as
    // the report may write others after it; at() throws if there is none.
    EXPECT_EQ(Lines().at(0), EntryLine("errInfo", 1));
    std::lock_guard<std::mutex> lock(FingerprintAnalysis::sDeferredMutex);
    // One event in the cache means that no entry was made under another name, and one point in it
    // that the refused call added nothing. The mutex is held while both are read.
    EXPECT_EQ(FingerprintAnalysis::sDeferredCache.size(), 1u);
    EXPECT_EQ(FingerprintAnalysis::sDeferredCache.at("errInfo").data.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Functions, NullArgumentTest, ::testing::ValuesIn(kNullCases));

TEST_F(CApiTest, CreateWithNullNameLogsAndReturnsNull) {
    // A caller may pass this null on to the add and report calls, which ignore a null handle
    // silently.
    EXPECT_EQ(fp_analyse_create(nullptr), nullptr);
    EXPECT_EQ(Lines(), LogLines{NullArgumentLine("fp_analyse_create")});
}

}  // namespace
