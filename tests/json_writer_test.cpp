// The writer's own pieces, compiled into the test: both scans (vector and word-at-a-time) give
// the same text, and no text exceeds its bound, written into heap blocks of exactly the bound's
// size so that AddressSanitizer sees any overrun. Then the library's texts at the writer's
// edges: exact, one allocation while they fit the scratch, and within their heap peak.
#include <climits>
#include <cstdint>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "alloc_hook.h"
#include "log_capture.h"
#include "param_names.h"
#include "rapidjson_text.h"
#include "utf8_reference.h"
#include "whole_text.h"

using namespace aidl::vendor::tesk::hardware::biometrics::fingerprint;
using namespace std::string_literals;

namespace {

template <typename Scan>
std::string Write(const std::string& name, const std::vector<AnaData>& data) {
    const size_t bound = json::lengthBound(name, data);
    std::unique_ptr<char[]> buffer(new char[bound]);
    json::Out out{buffer.get()};
    json::putText<Scan>(out, name, data);
    const size_t written = static_cast<size_t>(out.p - buffer.get());
    EXPECT_LE(written, bound);
    return std::string(buffer.get(), written);
}

// Both scans, checked against each other; returns the text.
std::string WriteBoth(const std::string& name, const std::vector<AnaData>& data) {
    const std::string vector = Write<json::VectorScan>(name, data);
    EXPECT_EQ(Write<json::WordScan>(name, data), vector);
    return vector;
}

// The inside of the text's one string value.
std::string WrittenString(const std::string& s) {
    const std::string text = WriteBoth("e", {{"k", s, 1}});
    const std::string open = R"({"event":"e","data":{"k":{"value":")";
    const std::string close = R"(","ts":1}}})";
    return text.substr(open.size(), text.size() - open.size() - close.size());
}

struct Utf8Case {
    const char* label;
    std::string in;
    std::string out;  // what Python's bytes.decode("utf-8", "replace") gives, re-encoded
};

void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.label; }

const std::string kFFFD = "\xEF\xBF\xBD";

const Utf8Case kUtf8Cases[] = {
        {"TwoByte", "\xc3\xa9", "\xc3\xa9"},
        {"ThreeByte", "\xe2\x82\xac", "\xe2\x82\xac"},
        {"FourByte", "\xf0\x9d\x84\x9e", "\xf0\x9d\x84\x9e"},
        {"LargestCodePoint", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
        {"LastBeforeSurrogates", "\xed\x9f\xbf", "\xed\x9f\xbf"},
        {"LoneContinuation", "\x80", kFFFD},
        {"TwoContinuations", "\x80\xbf", kFFFD + kFFFD},
        {"OverlongTwoByte", "\xc0\xaf", kFFFD + kFFFD},
        {"OverlongC1", "\xc1\xbf", kFFFD + kFFFD},
        {"OverlongThreeByte", "\xe0\x80\xaf", kFFFD + kFFFD + kFFFD},
        {"OverlongFourByte", "\xf0\x80\x80\xaf", kFFFD + kFFFD + kFFFD + kFFFD},
        {"Surrogate", "\xed\xa0\x80", kFFFD + kFFFD + kFFFD},
        {"AboveMax", "\xf4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
        {"F5Lead", "\xf5\x80\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
        {"FFByte", "\xff", kFFFD},
        {"TruncatedTwo", "\xc3", kFFFD},
        {"TruncatedThree", "\xe2\x82", kFFFD},
        {"TruncatedFour", "\xf0\x9d\x84", kFFFD},
        {"TruncatedThenAscii", "\xe2\x82x", kFFFD + "x"},
        {"TruncatedThenLead", "\xf0\x9d\xc3\xa9", kFFFD + "\xc3\xa9"},
        {"BadSecondAfterE0", "\xe0\x9f\x80", kFFFD + kFFFD + kFFFD},
        {"ControlAfterLead", "\xc3\x01", kFFFD + "\\u0001"},
};

class Utf8Test : public LibraryTest, public ::testing::WithParamInterface<Utf8Case> {};

// At every position in and across the 8- and 16-byte blocks, and at the end of the string.
TEST_P(Utf8Test, WellFormedIsCopiedAndIllFormedReplacedAtEveryPosition) {
    const Utf8Case& c = GetParam();
    for (size_t before = 0; before <= 33; ++before) {
        for (size_t after : {size_t{0}, size_t{1}, size_t{5}, size_t{17}}) {
            const std::string pad(before, 'a'), tail(after, 'z');
            ASSERT_EQ(WrittenString(pad + c.in + tail), pad + c.out + tail)
                    << "at " << before << ", " << after << " after";
        }
    }
    if (c.out.find('\\') == std::string::npos) {
        EXPECT_EQ(Utf8Replaced(c.in), c.out);  // the tests' own decoder agrees
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, Utf8Test, ::testing::ValuesIn(kUtf8Cases), ByLabel());

// A run of characters is checked sixteen bytes at a time: every byte value, at every place in
// a block of the run, is written as the reference reads it (escaped, copied or replaced).
class TextRunTest : public LibraryTest {};

TEST_F(TextRunTest, EveryByteAmongCharactersIsWrittenAsTheReferenceReads) {
    const std::string cjk =
            "\xe4\xb8\x80\xe6\x96\x87\xe5\xad\x97\xe9\xbe\x8d\xe8\x8a\xb1\xe5\xb1\xb1";
    for (size_t shift = 0; shift < 16; ++shift) {
        for (int byte = 0; byte < 256; ++byte) {
            const std::string s = cjk + std::string(shift, 'a') + static_cast<char>(byte) + cjk;
            FingerprintAnalysis expected("e");
            expected.data.push_back({"k", Utf8Replaced(s), 1});
            ASSERT_EQ(WriteBoth("e", {{"k", s, 1}}), RapidJsonText(expected))
                    << "byte " << byte << " after " << shift;
        }
    }
}

class WriterBoundTest : public LibraryTest {};

// ASCII blocks take their own escape test (a lookup for '"' and '\\'): every ASCII byte,
// escaped or not, at every place in and across the blocks, is written as the word scan writes it.
TEST_F(WriterBoundTest, EveryAsciiByteIsWrittenAsByTheWordScan) {
    std::string all;
    for (int c = 0; c < 0x80; ++c) all += static_cast<char>(c);
    for (size_t start = 0; start < 0x80; start += 3) {
        for (size_t length : {size_t{15}, size_t{16}, size_t{17}, size_t{33}, size_t{64}}) {
            std::string s = (all + all).substr(start, length);
            WriteBoth(s, {{s, s, 1}});  // checks the two scans against each other
        }
    }
    EXPECT_EQ(WrittenString(all.substr(0, 0x20)).size(),
              size_t{6 * 0x20 - 4 * 5});  // \b \t \n \f \r
}

// Every string byte escaped at its longest, every number at its longest: the text is exactly
// the bound, so a fixed piece that the bound miscounts fails here (under ASan, as an overrun).
TEST_F(WriterBoundTest, WorstCaseTextIsExactlyTheBound) {
    std::string controls;
    for (int i = 0; i < 40; ++i) controls += static_cast<char>(i % 8 == 7 ? 0x1f : i % 7 + 1);
    std::vector<AnaData> data;
    for (int i = 0; i < 200; ++i) {
        AnaData point{controls, INT_MIN, INT64_MIN};
        if (i % 2) point.value = controls;
        data.push_back(point);
    }
    const std::string text = WriteBoth(controls, data);
    EXPECT_GT(text.size(), 4096u);
    EXPECT_EQ(text.size(), json::lengthBound(controls, data));
}

TEST_F(WriterBoundTest, IllFormedAndMixedInputStaysWithinTheBound) {
    const std::string mixed = "\xff\xe2\x82\"\x01\xf0\x9d\x84\x9e\\\xc3\xa9\x80"s + "\0"s;
    std::vector<AnaData> data;
    std::string grown;
    for (int i = 0; i < 200; ++i) {
        grown += mixed;
        data.push_back({grown.substr(0, i % 40), grown, INT64_MIN + i});
    }
    const std::string text = WriteBoth(mixed, data);
    EXPECT_GT(text.size(), 4096u);
    EXPECT_TRUE(IsValidUtf8(text));
}

// Timestamps of one report share their leading digits and cross block boundaries: each is
// written as std::to_string would, whatever came before it.
TEST_F(WriterBoundTest, TimestampsSharingLeadingDigitsAreEachExact) {
    FingerprintAnalysis event("bootInfo");
    const int64_t bases[] = {12345678901234, 99999999, 9999999999999999, 100000000, 0};
    for (int64_t base : bases) {
        for (int i = 0; i < 30; ++i) event.data.push_back({"k", i, base + i * 7000003 - 100000});
        event.data.push_back({"k", 1, -base});
    }
    EXPECT_EQ(WriteBoth(event.eventName, event.data), RapidJsonText(event));
}

// A valueless variant (a caller's assignment that threw) is written as 0, the same by every path.
TEST_F(WriterBoundTest, ValuelessValueIsWrittenAsZero) {
    if (!allochook::Available()) GTEST_SKIP() << "no counting operator new in this build";
    AnaData point{"k", 1, 2};
    {
        const allochook::FailAllocationsFrom fail(1 << 19);
        // libc++ (Android's) destroys the int first and is left valueless; libstdc++ keeps it.
        EXPECT_THROW(point.value.emplace<std::string>(size_t{1} << 20, 'x'), std::bad_alloc);
    }
    if (!point.value.valueless_by_exception()) {
        GTEST_SKIP() << "this C++ library never leaves a variant<int, string> valueless";
    }
    EXPECT_EQ(WriteBoth("e", {point}), R"({"event":"e","data":{"k":{"value":0,"ts":2}}})");
}

// Texts at the writer's edges, through the library: the 3.75 KiB stack scratch (the text's own
// size; a point whose bound outgrows the room left while its text still fits, written in parts
// that stop 394 bytes short of the room's end), the text allocated when it leaves the
// scratch (made for the rest of it, then doubled when escapes outgrow it), and far beyond. Each
// is exact, keeps at most a quarter more than its size and a part's room (exactly its size in the
// scratch), is one allocation unless escapes outgrow the estimate, and never holds more heap than
// three times its size and 64 KiB.
struct EdgeCase {
    const char* label;
    size_t points;  // of equal strings
    size_t bytes;   // of each string: repeats of `unit`, cut to this size
    std::string unit;
    bool oneAllocation;  // false: escapes outgrow the estimate
};

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.label; }

const EdgeCase kEdgeCases[] = {
        {"AsciiFillsScratchSaveALastPart", 1, 3840 - 6 * 64 - 46, "x", true},
        {"AsciiJustPastScratch", 1, 3841 - 46, "x", true},
        {"BoundPastRoomTextInScratch", 1, 2000, "ab", true},
        {"EscapesFillScratchInParts", 1, 1000,
         "\n\x01"
         "abc",
         true},
        {"ManyPointsAcrossScratch", 200, 12, "abcdefghijk", true},
        {"CjkAcrossScratchAtEachByte0", 1, 3850, "\xe4\xb8\x80", true},
        {"CjkAcrossScratchAtEachByte1", 1, 3851, "\xe4\xb8\x80", true},
        {"CjkAcrossScratchAtEachByte2", 1, 3852, "\xe4\xb8\x80", true},
        {"FourByteAcrossPartsAndBlocks", 3, 70001, "a\xf0\x9d\x84\x9e\xc3\xa9", true},
        {"EscapesOutgrowTheEstimate", 1, 300000, "\x01", false},
        {"EscapesInManyPoints", 40, 5000, "\"\\\x01", false},
        {"IllFormedAtOneMiB", 1, 1 << 20,
         "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabc\xff", true},
        {"AsciiAtEightMiB", 1, 8 << 20, "abcdefg", true},
};

class TextEdgeTest : public LibraryTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(TextEdgeTest, IsExactInOneAllocationUnlessEscapesOutgrowItsEstimate) {
    const EdgeCase& c = GetParam();
    std::string value;
    while (value.size() < c.bytes) value += c.unit;
    value.resize(c.bytes);
    FingerprintAnalysis event("e"), replaced("e");
    for (size_t i = 0; i < c.points; ++i) {
        event.data.push_back({"k", value, 1});
        replaced.data.push_back({"k", Utf8Replaced(value), 1});
    }
    const std::string expected = RapidJsonText(replaced);
    EXPECT_EQ(event.toJson(), expected);  // the thread has reported before now
    if (!allochook::Available()) return;
    const long long before = allochook::LiveBytes();
    const long long count = allochook::AllocationCount();
    allochook::ResetPeak();
    const std::string text = event.toJson();
    const long long allocations = allochook::AllocationCount() - count;
    const long long peak = allochook::PeakBytes() - before;
    ASSERT_EQ(text, expected);
    if (text.size() <= 3840 - 6 * 64) {
        EXPECT_LE(text.capacity(), text.size() + 16);
    } else {
        EXPECT_LE(text.capacity(), text.size() + text.size() / 4 + 512);
    }
    if (c.oneAllocation) {
        EXPECT_EQ(allocations, 1);
    } else {
        EXPECT_GE(allocations, 2) << "escapes outgrow the estimate: it doubles";
    }
    EXPECT_LE(peak, 3 * static_cast<long long>(text.size()) + 64 * 1024) << text.size();
}

INSTANTIATE_TEST_SUITE_P(Edges, TextEdgeTest, ::testing::ValuesIn(kEdgeCases), ByLabel());

// Long runs of ASCII with escapes of every kind, sparse to dense, now and then broken by a
// character or a stray byte: written by both scans alike, and in the library's text (in parts
// past the scratch) as the reference reads them. Past a pair with escapes, such runs are
// written three blocks a step.
TEST_F(WriterBoundTest, EscapeRunsOfEveryDensityAreWrittenAsTheReferenceReads) {
    std::string escaped = "\"\\";
    for (char c = 0; c < 0x20; ++c) escaped += c;
    std::mt19937 rng(20270104);
    for (int perMille : {5, 50, 200, 500, 1000}) {
        for (size_t length : {size_t{97}, size_t{150}, size_t{1000}, size_t{3800}, size_t{9000}}) {
            std::string s;
            while (s.size() < length) {
                const int r = static_cast<int>(rng() % 1000);
                if (r < perMille) {
                    s += escaped[rng() % escaped.size()];
                } else if (r == 999) {
                    s += "\xc3\xa9";
                } else if (r == 998) {
                    s += '\x80';
                } else {
                    s += static_cast<char>('a' + rng() % 26);
                }
            }
            FingerprintAnalysis expected("e");
            expected.data.push_back({"k", Utf8Replaced(s), 1});
            const std::string reference = RapidJsonText(expected);
            ASSERT_EQ(WriteBoth("e", {{"k", s, 1}}), reference) << perMille << " " << length;
            FingerprintAnalysis event("e");
            event.addData({"k", s, 1});
            ASSERT_EQ(event.toJson(), reference) << perMille << " " << length;
        }
    }
}

// A long text of many points and long non-ASCII strings: cut only between characters.
TEST_F(WriterBoundTest, LongTextsAreCutOnlyBetweenCharacters) {
    FingerprintAnalysis event("bigCollect");
    std::string cjk;
    while (cjk.size() < 30000) cjk += "\xe4\xb8\x80\xf0\x9d\x84\x9e\xc3\xa9\x80";
    for (int i = 0; i < 200; ++i) {
        event.addData({"k" + std::to_string(i), cjk.substr(0, 100 + 997 * i % 30000), i});
    }
    FingerprintAnalysis replaced("bigCollect");
    for (AnaData p : event.data) {
        p.value = Utf8Replaced(std::get<std::string>(p.value));
        replaced.data.push_back(p);
    }
    const std::string text = event.toJson();
    EXPECT_GT(text.size(), 3u << 20);
    EXPECT_EQ(text, RapidJsonText(replaced));
}

}  // namespace
