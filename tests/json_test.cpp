/*
 * Compares the text that toJson writes for a record with hand-written JSON, with std::to_string
 * and with what RapidJSON's parser reads back. The table cases also pin the one log line a call
 * writes, which is why the log is cleared between building the record and writing it. The
 * remaining tests build their records in place and cover repeat calls, number lengths and the
 * ASCII range.
 */
#include <rapidjson/document.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "FingerprintAnalysis.h"
#include "log_capture.h"
#include "param_names.h"

using namespace aidl::vendor::tesk::hardware::biometrics::fingerprint;
using namespace std::string_literals;

namespace {

FingerprintAnalysis MakeEvent(const std::string& name, const std::vector<AnaData>& points) {
    FingerprintAnalysis event(name);
    for (const AnaData& p : points) event.addData(p);
    return event;
}

struct JsonCase {
    const char* label;
    // A std::string, not a C string, so that a case can hold a NUL in the middle of the name.
    std::string name;
    std::vector<AnaData> points;
    // The exact bytes of the text; its size is also the length expected in the log line.
    std::string expected;
};

void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.label; }

const JsonCase kJsonCases[] = {
        {"TwoPoints",
         "errInfo",
         {{"err_type", 3, 120}, {"err_info", "halDown"s, 150}},
         R"({"event":"errInfo","data":{"err_type":{"value":3,"ts":120},)"
         R"("err_info":{"value":"halDown","ts":150}}})"},
        {"NoPoints", "bigCollect", {}, R"({"event":"bigCollect","data":{}})"},
        {"IntegerLimits",
         "e",
         {{"min", INT_MIN, INT64_MIN}, {"max", INT_MAX, INT64_MAX}, {"zero", 0, 0}},
         R"({"event":"e","data":{"min":{"value":-2147483648,"ts":-9223372036854775808},)"
         R"("max":{"value":2147483647,"ts":9223372036854775807},"zero":{"value":0,"ts":0}}})"},
        {"NumberLikeStringIsQuoted",
         "e",
         {{"n", "-42"s, 1}, {"m", -42, 2}},
         R"({"event":"e","data":{"n":{"value":"-42","ts":1},"m":{"value":-42,"ts":2}}})"},
        {"DuplicateKeysAllWritten",
         "e",
         {{"k", 1, 1}, {"k", "x"s, 2}, {"k", 3, 3}},
         R"({"event":"e","data":{"k":{"value":1,"ts":1},"k":{"value":"x","ts":2},)"
         R"("k":{"value":3,"ts":3}}})"},
        {"EmptyKeyAndValue", "", {{"", ""s, 5}}, R"({"event":"","data":{"":{"value":"","ts":5}}})"},
        {"QuoteAndBackslash",
         "a\"b",
         {{"k\"ey\\", "v\\\""s, 1}},
         R"({"event":"a\"b","data":{"k\"ey\\":{"value":"v\\\"","ts":1}}})"},
        {"TabLineFeedReturn",
         "e",
         {{"k", "a\tb\nc\rd"s, 1}},
         R"({"event":"e","data":{"k":{"value":"a\tb\nc\rd","ts":1}}})"},
        {"OtherControlBytes",
         "e",
         {{"k\x01", "\x08\x0c\x1f\x0b"s, 1}},
         R"({"event":"e","data":{"k\u0001":{"value":"\b\f\u001F\u000B","ts":1}}})"},
        {"NulInsideStrings",
         "e\0n"s,
         {{"k\0"s, "\0"s, 1}},
         R"({"event":"e\u0000n","data":{"k\u0000":{"value":"\u0000","ts":1}}})"},
        {"DeleteAndUtf8PassThrough",
         "caf\xc3\xa9",
         {{"\x7f\xe2\x82\xac", "\xf0\x9d\x84\x9e"s, 1}},
         "{\"event\":\"caf\xc3\xa9\",\"data\":{\"\x7f\xe2\x82\xac\":{\"value\":"
         "\"\xf0\x9d\x84\x9e\",\"ts\":1}}}"},
        {"StrayBytesBecomeReplacementCharacters",
         "e\xc3",
         {{"\x80k", "\xff\xe2\x82"s, 1}},
         "{\"event\":\"e\xef\xbf\xbd\",\"data\":{\"\xef\xbf\xbdk\":{\"value\":"
         "\"\xef\xbf\xbd\xef\xbf\xbd\",\"ts\":1}}}"},
};

class JsonTextTest : public LibraryTest, public ::testing::WithParamInterface<JsonCase> {};

TEST_P(JsonTextTest, WritesExactText) {
    const JsonCase& c = GetParam();
    const FingerprintAnalysis event = MakeEvent(c.name, c.points);
    // Drops any line logged while the record was built, so that the check below sees toJson's line
    // alone.
    ClearLog();
    const std::string json = event.toJson();
    EXPECT_EQ(json, c.expected);
    // The log line carries the name as stored, so a name with a NUL shows up to it.
    EXPECT_EQ(Lines(), std::vector<LogLine>{ToJsonLine(c.name, c.expected.size())});
}

INSTANTIATE_TEST_SUITE_P(Cases, JsonTextTest, ::testing::ValuesIn(kJsonCases), ByLabel());

class JsonWriterTest : public LibraryTest {};

TEST_F(JsonWriterTest, IsConstAndRepeatable) {
    // Being const, the record lets this compile only while toJson is a const member. Two calls
    // must give equal text, leave the point in place and log one line each.
    const FingerprintAnalysis event = MakeEvent("errInfo", {{"err_type", 3, 120}});
    const std::string first = event.toJson();
    EXPECT_EQ(event.toJson(), first);
    EXPECT_EQ(event.data.size(), 1u);
    EXPECT_EQ(Lines().size(), 2u);
}

TEST_F(JsonWriterTest, LogsNameUnescaped) {
    const FingerprintAnalysis event = MakeEvent("say \"hi\"\t", {});
    const std::string json = event.toJson();
    EXPECT_EQ(json, R"({"event":"say \"hi\"\t","data":{}})");
    // The name is logged raw, but the length is that of the escaped text: the 9-byte name grows to
    // 12 with two quotes and a tab escaped, and the 22 bytes around it make 34.
    EXPECT_EQ(Lines(), std::vector<LogLine>{ToJsonLine("say \"hi\"\t", 34)});
}

// Every decimal length, at both ends, for values and timestamps, against std::to_string.
TEST_F(JsonWriterTest, NumbersMatchToStringAtEveryLength) {
    // The loop below stops at 18 digits, so the 19-digit values and both limits are listed here.
    std::vector<int64_t> edges = {0,
                                  INT64_MAX,
                                  INT64_MIN,
                                  INT64_MIN + 1,
                                  1000000000000000000,
                                  -1000000000000000000,
                                  1000000000000000001};
    // The bound keeps p *= 10 from overflowing: the last p is 10^17, whose 10 * p - 1 is the
    // largest 18-digit number. For p = 100 the values are 99, 100, 101 and 999, both ends of the
    // three-digit range and its lower neighbour. Negating them cannot overflow, since INT64_MIN is
    // not among them.
    for (int64_t p = 1; p <= INT64_MAX / 10; p *= 10) {
        for (int64_t v : {p - 1, p, p + 1, 10 * p - 1}) {
            edges.push_back(v);
            edges.push_back(-v);
        }
    }
    for (int64_t ts : edges) {
        // Keeps the low 32 bits, which gives values of many lengths and both signs from the same
        // list: INT64_MAX becomes -1 and 10000000000 becomes 1410065408.
        const int value = static_cast<int>(ts);
        FingerprintAnalysis event("e");
        event.addData({"k", value, ts});
        EXPECT_EQ(event.toJson(), R"({"event":"e","data":{"k":{"value":)" + std::to_string(value) +
                                          ",\"ts\":" + std::to_string(ts) + "}}}")
                << ts;
    }
}

// Takes the length from the parser, because a string read back here may contain NUL and would be
// cut there if read as a C string.
std::string AsString(const rapidjson::Value& v) {
    return std::string(v.GetString(), v.GetStringLength());
}

// A conforming parser, not ours, must read back every byte below 0x80 exactly.
TEST_F(JsonWriterTest, IndependentParserReadsBackEveryAsciiByte) {
    std::string all;
    for (int c = 0; c < 0x80; ++c) all.push_back(static_cast<char>(c));
    std::vector<AnaData> points;
    for (int c = 0; c < 0x80; ++c) {
        // Each byte is tried as the first of a key and as a whole value, so a failure points to
        // one byte. With the two points added below there are 130, under the 200 at which a record
        // starts dropping its oldest.
        points.push_back({std::string(1, static_cast<char>(c)) + "key", std::string(3, c), c});
    }
    points.push_back({all, all, -1});
    // The one integer value, without which the else branch of the loop below would not run.
    points.push_back({"n", -7, 9});
    const std::string json = MakeEvent(all, points).toJson();

    rapidjson::Document doc;
    doc.Parse(json.data(), json.size());
    // Stops the test here, since looking up members needs a parsed object.
    ASSERT_FALSE(doc.HasParseError())
            << "error " << doc.GetParseError() << " at " << doc.GetErrorOffset();
    EXPECT_EQ(AsString(doc["event"]), all);
    const rapidjson::Value& data = doc["data"];
    // An assertion, because the loop uses the member's position as an index into `points`.
    // RapidJSON keeps members in document order, so member i must be point i.
    ASSERT_EQ(data.MemberCount(), points.size());
    size_t i = 0;
    for (auto m = data.MemberBegin(); m != data.MemberEnd(); ++m, ++i) {
        const AnaData& p = points[i];
        EXPECT_EQ(AsString(m->name), p.key);
        const rapidjson::Value& value = m->value["value"];
        if (const std::string* s = std::get_if<std::string>(&p.value)) {
            // The type is asserted before the value is read, as RapidJSON's getters require the
            // matching type.
            ASSERT_TRUE(value.IsString());
            EXPECT_EQ(AsString(value), *s);
        } else {
            ASSERT_TRUE(value.IsInt());
            EXPECT_EQ(value.GetInt(), std::get<int>(p.value));
        }
        EXPECT_EQ(m->value["ts"].GetInt64(), p.ts);
    }
}

}  // namespace
