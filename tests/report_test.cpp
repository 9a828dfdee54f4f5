#include <android/log.h>

#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "fp_analyse_c.h"
#include "fp_analyse_events.h"
#include "host_fixture.h"
#include "known_events.h"
#include "param_names.h"

namespace {

using KeyList = std::vector<std::string>;

using aidl::vendor::tesk::hardware::biometrics::fingerprint::FingerprintAnalysis;

class ReportTest : public HostTest {};

// --- rule checks --------------------------------------------------------------------------

struct RuleCase {
    const char* label;
    std::string event;
    // In the order they are added; the first and last are what the rule checks compare.
    KeyList keys;
    LogLines ruleLines;  // what the checks write between the entry line and toJson's line
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RuleCase; without it a failure would print the struct's raw bytes.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.label; }

// bigCollect expects "quality" first and "retry" last, while enrollInfo expects "enrollError" at
// both ends. A lone point gets the one-point line in place of the last-key check, even when it is
// the over key: {"retry"} gives a first-key line and a one-point line, but no last-key line. The
// last case would pass unnoticed if keys were compared by prefix or with blanks trimmed.
const RuleCase kRuleCases[] = {
        {"MatchingEnds", "bigCollect", {"quality", "package", "retry"}, {}},
        {"ReversedEnds",
         "bigCollect",
         {"retry", "quality"},
         {FirstKeyLine("bigCollect", "retry", "quality"),
          LastKeyLine("bigCollect", "quality", "retry")}},
        {"OnePoint", "bigCollect", {"quality"}, {OnePointLine("bigCollect", "quality")}},
        {"OnePointIsBothEnds",
         "enrollInfo",
         {"enrollError"},
         {OnePointLine("enrollInfo", "enrollError")}},
        {"SameBeginAndOverKey", "enrollInfo", {"enrollError", "x", "enrollError"}, {}},
        {"OnePointIsTheOverKey",
         "bigCollect",
         {"retry"},
         {FirstKeyLine("bigCollect", "retry", "quality"), OnePointLine("bigCollect", "retry")}},
        {"KeysDifferOnlyInLength",
         "bigCollect",
         {"qualit", "retry "},
         {FirstKeyLine("bigCollect", "qualit", "quality"),
          LastKeyLine("bigCollect", "retry ", "retry")}},
};

class RuleCheckTest : public ReportTest, public ::testing::WithParamInterface<RuleCase> {};

// The case's event reported, with or without a sink: the lines it logs and the text it wrote.
// The check's lines are the same either way; only the delivery's line depends on the sink.
TEST_P(RuleCheckTest, LogsDeviationsAndStillDelivers) {
    for (const bool withSink : {true, false}) {
        SCOPED_TRACE(withSink ? "with a sink" : "without a sink");
        const RuleCase& c = GetParam();
        reports.clear();
        if (!withSink) FingerprintAnalysis::setReportCb(nullptr);
        FingerprintAnalysis event = MakeEvent(c.event, c.keys);
        const std::string json = event.toJson();
        ClearLog();
        event.reportData();

        LogLines expected = {EntryLine(c.event, c.keys.size())};
        expected.insert(expected.end(), c.ruleLines.begin(), c.ruleLines.end());
        expected.push_back(ToJsonLine(c.event, json.size()));
        if (withSink) expected.push_back(DeliveryLine(json.size()));
        EXPECT_EQ(Lines(), expected);
        EXPECT_EQ(reports, withSink ? std::vector<std::string>{json} : std::vector<std::string>{});
        EXPECT_TRUE(event.data.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RuleCheckTest, ::testing::ValuesIn(kRuleCases), ByLabel());

// --- the sixteen known events --------------------------------------------------------------

class KnownEventTest : public ReportTest, public ::testing::WithParamInterface<KnownEvent> {};

// With "middle" between them the two keys are the ends of a three-point event, so the one-point
// line cannot appear. This also holds for enrollInfo, whose begin and over keys are equal.
TEST_P(KnownEventTest, IsReportedWithItsOwnKeys) {
    const KnownEvent& e = GetParam();
    FingerprintAnalysis event = MakeEvent(e.name, {e.beginKey, "middle", e.overKey});
    event.reportData();
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_EQ(engineCalls, KeyList{e.name});
    ExpectNoWarningsOrErrors();
}

// The event name becomes the test name, so names in the table must be unique and made of letters,
// digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Table, KnownEventTest, ::testing::ValuesIn(kKnownEvents),
                         [](const auto& info) { return info.param.name; });

// The installed constants are the rule table, row for row: a host that spells its events with
// them gets no rule line.
TEST(EventConstants, AreTheRuleTableRowForRow) {
    // Rows must stand in the order of kKnownEvents, because the loop below pairs them by index.
    const KnownEvent constants[] = {
            {FP_ANALYSE_EVENT_BIG_COLLECT, FP_ANALYSE_BIG_COLLECT_FIRST_KEY,
             FP_ANALYSE_BIG_COLLECT_LAST_KEY},
            {FP_ANALYSE_EVENT_CBGE_DATA, FP_ANALYSE_CBGE_DATA_FIRST_KEY,
             FP_ANALYSE_CBGE_DATA_LAST_KEY},
            {FP_ANALYSE_EVENT_OTHER_APP_AUTH, FP_ANALYSE_OTHER_APP_AUTH_FIRST_KEY,
             FP_ANALYSE_OTHER_APP_AUTH_LAST_KEY},
            {FP_ANALYSE_EVENT_FP_TEST_AUTH, FP_ANALYSE_FP_TEST_AUTH_FIRST_KEY,
             FP_ANALYSE_FP_TEST_AUTH_LAST_KEY},
            {FP_ANALYSE_EVENT_ENROLL_DATA, FP_ANALYSE_ENROLL_DATA_FIRST_KEY,
             FP_ANALYSE_ENROLL_DATA_LAST_KEY},
            {FP_ANALYSE_EVENT_ENROLL_DATA2, FP_ANALYSE_ENROLL_DATA2_FIRST_KEY,
             FP_ANALYSE_ENROLL_DATA2_LAST_KEY},
            {FP_ANALYSE_EVENT_ERR_INFO, FP_ANALYSE_ERR_INFO_FIRST_KEY,
             FP_ANALYSE_ERR_INFO_LAST_KEY},
            {FP_ANALYSE_EVENT_HAL_ACTIVE_INFO, FP_ANALYSE_HAL_ACTIVE_INFO_FIRST_KEY,
             FP_ANALYSE_HAL_ACTIVE_INFO_LAST_KEY},
            {FP_ANALYSE_EVENT_BOOT_INFO, FP_ANALYSE_BOOT_INFO_FIRST_KEY,
             FP_ANALYSE_BOOT_INFO_LAST_KEY},
            {FP_ANALYSE_EVENT_ABNORMAL_INFO, FP_ANALYSE_ABNORMAL_INFO_FIRST_KEY,
             FP_ANALYSE_ABNORMAL_INFO_LAST_KEY},
            {FP_ANALYSE_EVENT_ENROLL_INFO, FP_ANALYSE_ENROLL_INFO_FIRST_KEY,
             FP_ANALYSE_ENROLL_INFO_LAST_KEY},
            {FP_ANALYSE_EVENT_EXCEPTION_INFO, FP_ANALYSE_EXCEPTION_INFO_FIRST_KEY,
             FP_ANALYSE_EXCEPTION_INFO_LAST_KEY},
            {FP_ANALYSE_EVENT_UNLOCK_SPEED_OPTICAL_SCREEN_OFF,
             FP_ANALYSE_UNLOCK_SPEED_OPTICAL_SCREEN_OFF_FIRST_KEY,
             FP_ANALYSE_UNLOCK_SPEED_OPTICAL_SCREEN_OFF_LAST_KEY},
            {FP_ANALYSE_EVENT_UNLOCK_SPEED_OPTICAL_SCREEN_ON,
             FP_ANALYSE_UNLOCK_SPEED_OPTICAL_SCREEN_ON_FIRST_KEY,
             FP_ANALYSE_UNLOCK_SPEED_OPTICAL_SCREEN_ON_LAST_KEY},
            {FP_ANALYSE_EVENT_UNLOCK_SPEED_CAPACITIVE_SCREEN_OFF,
             FP_ANALYSE_UNLOCK_SPEED_CAPACITIVE_SCREEN_OFF_FIRST_KEY,
             FP_ANALYSE_UNLOCK_SPEED_CAPACITIVE_SCREEN_OFF_LAST_KEY},
            {FP_ANALYSE_EVENT_UNLOCK_SPEED_CAPACITIVE_SCREEN_ON,
             FP_ANALYSE_UNLOCK_SPEED_CAPACITIVE_SCREEN_ON_FIRST_KEY,
             FP_ANALYSE_UNLOCK_SPEED_CAPACITIVE_SCREEN_ON_LAST_KEY},
    };
    // Ties this list to the header's count at compile time: raising the count without adding a row
    // here stops the build.
    static_assert(std::size(constants) == FP_ANALYSE_EVENT_COUNT);
    // Fatal on a mismatch, since the loop would otherwise index past the end of a shorter
    // kKnownEvents.
    ASSERT_EQ(std::size(constants), std::size(kKnownEvents));
    for (size_t i = 0; i < std::size(constants); ++i) {
        EXPECT_EQ(constants[i].name, kKnownEvents[i].name);
        EXPECT_EQ(constants[i].beginKey, kKnownEvents[i].beginKey) << constants[i].name;
        EXPECT_EQ(constants[i].overKey, kKnownEvents[i].overKey) << constants[i].name;
    }
}

class UnknownEventTest : public ReportTest, public ::testing::WithParamInterface<std::string> {};

// The keys are those bigCollect expects, so only the name can be the cause of the drop.
TEST_P(UnknownEventTest, IsDroppedWithoutCallingBack) {
    FingerprintAnalysis event = MakeEvent(GetParam(), {"quality", "package", "retry"});
    event.reportData();
    // Exactly two lines: the name is looked up before any key is checked, and neither a rule line
    // nor toJson's line follows.
    EXPECT_EQ(Lines(), (LogLines{EntryLine(GetParam(), 3), UnknownEventLine(GetParam())}));
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(engineCalls.empty());
    // The points are discarded with the refused report, not kept for another try; only the name
    // stays.
    EXPECT_TRUE(event.data.empty());
    EXPECT_EQ(event.eventName, GetParam());
}

// The length 11 takes in the ten letters and the NUL; without it the string would end at the NUL
// and be the known name. No label generator is given, because these values hold characters a test
// name may not contain, so the cases are numbered.
INSTANTIATE_TEST_SUITE_P(NearMisses, UnknownEventTest,
                         ::testing::Values("BigCollect", "", "bigCollect ", "enrollData3",
                                           std::string("bigCollect\0", 11)));

// Log lines show every byte of a name or key as stored, spelled out where it would hide the
// rest (a NUL) or forge a line (a line feed); written out literally here, not by a helper.
TEST_F(ReportTest, LoggedNamesAndKeysShowEveryByte) {
    // Ten bytes: "bootInfo", the NUL and the "x". A name cut at the NUL would be found in the rule
    // map and never reach the line expected here.
    FingerprintAnalysis unknown(std::string("bootInfo\0x", 10));
    unknown.addData({"k", 1, 1});
    unknown.reportData();
    EXPECT_EQ(Lines().back(), Error("eventName [bootInfo\\0x] not found in rule map, skip report"));

    FingerprintAnalysis forged("errInfo");
    // The key holds a line feed, a backslash and the byte 0x7F. The log must show them as \x0a, a
    // doubled backslash and \x7f, so a real backslash cannot be taken for the start of an escape.
    forged.addData({"x\nFingerprintAnalysis E fake\\\x7f", 1, 1});
    // The proper over key, so the first-key line is the only rule line.
    forged.addData({"err_info", 1, 2});
    ClearLog();
    forged.reportData();
    // Index 0 is the entry line; the first rule line follows it.
    EXPECT_EQ(Lines()[1], Error("rule [errInfo] first addData key is [x\\x0aFingerprintAnalysis E "
                                "fake\\\\\\x7f], expected begin [err_type]"));
}

// The scan that decides whether a name needs spelling out reads eight bytes a step: every
// byte value that matters, at every position of a name longer than two steps.
TEST_F(ReportTest, EveryBytePositionIsSpelledOutWhereNeeded) {
    // The values sit on both sides of the limits: 0x1F and 0x20, 0x7E and 0x7F, and the neighbours
    // of the backslash, 0x5C. 0x9F, 0xA0 and 0xDC are 0x1F, 0x20 and 0x5C with the top bit set,
    // which a scan that loses that bit would confuse.
    for (const int byte :
         {0x00, 0x01, 0x1F, 0x20, 0x5B, 0x5C, 0x5D, 0x7E, 0x7F, 0x80, 0x9F, 0xA0, 0xDC, 0xFF}) {
        // Twenty bytes are two full steps, positions 0 to 15, and a tail of four, 16 to 19, so
        // both the stepping and the remainder are tried.
        for (size_t at = 0; at < 20; ++at) {
            std::string name(20, 'a');
            name[at] = static_cast<char>(byte);
            FingerprintAnalysis event(name);
            // A point is needed: an empty event stops after its entry line, before the name is
            // looked up.
            event.addData({"k", 1, 1});
            event.reportData();
            EXPECT_EQ(Lines().back(), UnknownEventLine(name)) << byte << " at " << at;
        }
    }
}

// --- the pipeline ---------------------------------------------------------------------------

TEST_F(ReportTest, RunsItsStepsInOrder) {
    // The callbacks log under their own tag, so one capture shows the whole sequence.
    FingerprintAnalysis::setEngineDataCb([](const std::string&) {
        __android_log_print(ANDROID_LOG_INFO, "host", "engine");
        return std::vector<AnaData>{{"time", 5, 1}};
    });
    // Replaces the fixture's sink, so it has to fill `reports` itself.
    FingerprintAnalysis::setReportCb([this](const std::string& json) {
        __android_log_print(ANDROID_LOG_INFO, "host", "sink");
        reports.push_back(json);
    });
    // Keys in the wrong order on purpose, so that both rule lines show their place in the
    // sequence.
    FingerprintAnalysis event = MakeEvent("bigCollect", {"retry", "quality"});
    ClearLog();
    event.reportData();

    ASSERT_EQ(reports.size(), 1u);
    const size_t length = reports[0].size();
    // The rule lines come before the engine is asked, and the delivery line before the sink runs.
    // Both logged lengths are those of the merged text, engine point included.
    EXPECT_EQ(Lines(), (LogLines{EntryLine("bigCollect", 2),
                                 FirstKeyLine("bigCollect", "retry", "quality"),
                                 LastKeyLine("bigCollect", "quality", "retry"),
                                 {ANDROID_LOG_INFO, "host", "engine"},
                                 ToJsonLine("bigCollect", length),
                                 DeliveryLine(length),
                                 {ANDROID_LOG_INFO, "host", "sink"}}));
    EXPECT_EQ(reports[0], R"({"event":"bigCollect","data":{"retry":{"value":1,"ts":1000},)"
                          R"("time":{"value":5,"ts":1},"quality":{"value":1,"ts":1001}}})");
    EXPECT_TRUE(event.data.empty());
    EXPECT_EQ(event.eventName, "bigCollect");
}

// The caller's last point stays last, so the over key still closes the report. Engine points keep
// their own order and are not sorted by time: ts 7 and 8 stand between 1001 and 1002.
TEST_F(ReportTest, MergesEnginePointsBeforeTheLastPoint) {
    engineReply = {{"time", std::string("t"), 7}, {"count", 2, 8}};
    FingerprintAnalysis event = MakeEvent("bigCollect", {"quality", "package", "retry"});
    const std::string expected = R"({"event":"bigCollect","data":{"quality":{"value":1,"ts":1000},)"
                                 R"("package":{"value":1,"ts":1001},"time":{"value":"t","ts":7},)"
                                 R"("count":{"value":2,"ts":8},"retry":{"value":1,"ts":1002}}})";
    event.reportData();
    EXPECT_EQ(engineCalls, KeyList{"bigCollect"});
    EXPECT_EQ(reports, std::vector<std::string>{expected});
}

// With one point, inserting before the last would put the engine's data ahead of the begin key, so
// it goes behind instead.
TEST_F(ReportTest, AppendsEnginePointsAfterALonePoint) {
    // The engine's "retry" would satisfy the over key; the check must not see it.
    engineReply = {{"retry", 2, 8}};
    FingerprintAnalysis event = MakeEvent("bigCollect", {"quality"});
    event.reportData();
    EXPECT_EQ(reports, std::vector<std::string>{
                               R"({"event":"bigCollect","data":{"quality":{"value":1,"ts":1000},)"
                               R"("retry":{"value":2,"ts":8}}})"});
    // Had the check seen the merged list, it would have found two points and logged no one-point
    // line.
    EXPECT_EQ(Lines()[1], OnePointLine("bigCollect", "quality"));
}

TEST_F(ReportTest, EnginePointsAreNotBounded) {
    FingerprintAnalysis event("errInfo");
    // 200 points just fit; one more would drop the oldest with an overflow line. The first is the
    // begin key and the rest are the over key, so the rule checks stay silent.
    for (int i = 0; i < 200; ++i) event.addData({i == 0 ? "err_type" : "err_info", i, i});
    engineReply.assign(5, AnaData{"engine", 0, 0});
    ClearLog();
    event.reportData();
    ASSERT_EQ(reports.size(), 1u);
    size_t members = 0;
    // Each point writes "value" once and no key here contains it, so the matches count the points;
    // the increment moves past the last match.
    for (size_t at = 0; (at = reports[0].find("\"value\"", at)) != std::string::npos; ++at) {
        ++members;
    }
    // 200 of the caller's and 5 of the engine's. Repeated keys are kept as separate members, as
    // there are only three different keys among them.
    EXPECT_EQ(members, 205u);
    ExpectNoWarningsOrErrors();
}

// An event without points, however it got so, logs its entry line and nothing else: no rule
// lookup, no callback, no text.
struct EmptyCase {
    const char* label;
    // Runs the whole case and sets `deliveredBefore` to the number of deliveries it made before
    // the report under test; a case without any leaves it at 0.
    std::function<void(size_t& deliveredBefore)> report;
};

void PrintTo(const EmptyCase& c, std::ostream* os) { *os << c.label; }

// The second case reports once with a point, then clears the log so that only the empty report's
// line is left to compare. The handle case needs no clean-up, since fp_analyse_report frees the
// handle.
const EmptyCase kEmptyCases[] = {
        {"NewEvent",
         [](size_t&) {
             FingerprintAnalysis event("errInfo");
             event.reportData();
         }},
        {"ReportedAlready",
         [](size_t& deliveredBefore) {
             FingerprintAnalysis event("errInfo");
             event.addData({"err_type", 1, 1});
             event.reportData();
             deliveredBefore = 1;
             logcapture::Clear();
             event.reportData();
         }},
        {"ByHandle", [](size_t&) { fp_analyse_report(fp_analyse_create("errInfo")); }},
};

class EmptyEventTest : public ReportTest, public ::testing::WithParamInterface<EmptyCase> {};

TEST_P(EmptyEventTest, OnlyLogsItsEntryLine) {
    size_t deliveredBefore = 0;
    GetParam().report(deliveredBefore);
    EXPECT_EQ(Lines(), LogLines{EntryLine("errInfo", 0)});
    EXPECT_EQ(reports.size(), deliveredBefore);
    // A report with points asks the engine once and delivers once, so one number serves both
    // checks.
    EXPECT_EQ(engineCalls.size(), deliveredBefore);
}

INSTANTIATE_TEST_SUITE_P(Cases, EmptyEventTest, ::testing::ValuesIn(kEmptyCases), ByLabel());

TEST_F(ReportTest, EventCanBeFilledAgainAfterAReport) {
    FingerprintAnalysis event = MakeEvent("errInfo", {"err_type", "err_info"});
    event.reportData();
    // Values 9 and 8 differ from the 1 that MakeEvent gives, so a point left over from the first
    // report would show in the second text.
    event.addData({"err_type", 9, 1});
    event.addData({"err_info", 8, 2});
    event.reportData();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1], R"({"event":"errInfo","data":{"err_type":{"value":9,"ts":1},)"
                          R"("err_info":{"value":8,"ts":2}}})");
}

TEST_F(ReportTest, WithoutSinkBuildsTextAndEmptiesEvent) {
    FingerprintAnalysis::setReportCb(nullptr);
    FingerprintAnalysis event = MakeEvent("errInfo", {"err_type", "err_info"});
    // Measured while the points are still there; the report's text has the same length because the
    // engine adds nothing.
    const size_t length = event.toJson().size();
    ClearLog();
    event.reportData();
    EXPECT_EQ(Lines(), (LogLines{EntryLine("errInfo", 2), ToJsonLine("errInfo", length)}));
    EXPECT_TRUE(event.data.empty());
    // The engine is asked even though no sink will receive the text.
    EXPECT_EQ(engineCalls, KeyList{"errInfo"});
}

TEST_F(ReportTest, WithNoCallbacksAsksNoEngineData) {
    FingerprintAnalysis::setReportCb(nullptr);
    FingerprintAnalysis::setEngineDataCb(nullptr);
    FingerprintAnalysis event = MakeEvent("errInfo", {"err_type"});
    event.reportData();
    EXPECT_TRUE(engineCalls.empty());
    EXPECT_TRUE(reports.empty());
    // Emptying the event depends on neither callback.
    EXPECT_TRUE(event.data.empty());
}

}  // namespace
