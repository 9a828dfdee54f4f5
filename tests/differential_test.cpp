// The writer against RapidJSON's: for random events both must produce the same bytes.
#include <random>
#include <string>

#include "FingerprintAnalysis.h"
#include "log_capture.h"
#include "rapidjson_text.h"
#include "utf8_reference.h"

using namespace aidl::vendor::tesk::hardware::biometrics::fingerprint;

namespace {

// The event with every string read as the reference decoder reads it: what the text must hold.
FingerprintAnalysis Replaced(const FingerprintAnalysis& event) {
    FingerprintAnalysis replaced(Utf8Replaced(event.eventName));
    for (AnaData p : event.data) {
        p.key = Utf8Replaced(p.key);
        if (auto* s = std::get_if<std::string>(&p.value)) *s = Utf8Replaced(*s);
        replaced.data.push_back(p);
    }
    return replaced;
}

class DifferentialTest : public LibraryTest {
  protected:
    std::mt19937_64 rng{20261222};
    bool strayBytes = false;
    bool mostlyCharacters = false;  // text in scripts other than Latin: long non-ASCII runs

    // Mostly plain text, with every kind of byte that needs escaping, whole UTF-8 characters of
    // each length (and of each lead whose second byte is restricted), and stray bytes.
    std::string RandomString() {
        static const char* const kPieces[] = {
                "\xc3\xa9",     "\xe2\x82\xac",     "\xf0\x9d\x84\x9e", "\xe4\xb8\x80",
                "\xed\x9f\xbf", "\xf4\x8f\xbf\xbf", "\xe0\xa4\xb9",     "\xf0\x9f\x98\x80",
                "\xd0\x96",     "\xea\xb0\x80",     "\xed\x95\x9c",     "\xef\xbf\xbd"};
        static const char kInteresting[] = "\"\\\t\n\r\b\f\x01\x1f\x7f\xc3\xa9\x80\xff/";
        std::string s;
        for (size_t n = rng() % (mostlyCharacters ? 80 : 24); n > 0; --n) {
            unsigned pick = rng() % 10;
            if (mostlyCharacters && pick > 4) pick = 2;
            if (pick == 0 && strayBytes) {
                s += static_cast<char>(rng() % 256);
            } else if (pick == 1) {
                const char c = kInteresting[rng() % (sizeof(kInteresting) - 1)];
                if (strayBytes || static_cast<unsigned char>(c) < 0x80) s += c;
            } else if (pick == 2) {
                s += kPieces[rng() % (sizeof(kPieces) / sizeof(kPieces[0]))];
            } else {
                s += static_cast<char>(' ' + rng() % 95);
            }
        }
        return s;
    }

    AnaData RandomPoint() {
        AnaData p;
        p.key = RandomString();
        if (rng() % 2) {
            p.value = static_cast<int>(static_cast<uint32_t>(rng()));
        } else {
            p.value = RandomString();
        }
        p.ts = static_cast<int64_t>(rng() >> (rng() % 64));
        if (rng() % 4 == 0) p.ts = -p.ts;
        return p;
    }
};

// Valid UTF-8 in, RapidJSON's bytes out.
TEST_F(DifferentialTest, MatchesRapidJsonWriterByteForByte) {
    for (int round = 0; round < 3000; ++round) {
        FingerprintAnalysis event(RandomString());
        const size_t points = rng() % 12;
        for (size_t i = 0; i < points; ++i) event.addData(RandomPoint());
        ASSERT_EQ(event.toJson(), RapidJsonText(event)) << "round " << round;
    }
}

// Any bytes in: the text is what RapidJSON writes for the strings as the reference decoder
// reads them, and RapidJSON's validating parser accepts it.
TEST_F(DifferentialTest, IllFormedInputBecomesReplacementCharacters) {
    strayBytes = true;
    for (int round = 0; round < 3000; ++round) {
        FingerprintAnalysis event(RandomString());
        const size_t points = rng() % 12;
        for (size_t i = 0; i < points; ++i) event.addData(RandomPoint());
        const std::string ours = event.toJson();
        ASSERT_EQ(ours, RapidJsonText(Replaced(event))) << "round " << round;
        ASSERT_TRUE(IsValidUtf8(ours)) << "round " << round;
    }
}

// Long runs of non-ASCII characters, with stray bytes and escapes among them, are checked a
// block at a time: any lead, continuation or escape at any place in a block.
TEST_F(DifferentialTest, TextInOtherScriptsMatches) {
    mostlyCharacters = true;
    for (bool stray : {false, true}) {
        strayBytes = stray;
        for (int round = 0; round < 2000; ++round) {
            FingerprintAnalysis event(RandomString());
            const size_t points = rng() % 6;
            for (size_t i = 0; i < points; ++i) event.addData(RandomPoint());
            ASSERT_EQ(event.toJson(), RapidJsonText(Replaced(event))) << "round " << round;
        }
    }
}

// Texts far larger than usual are written another way; they must come out the same.
TEST_F(DifferentialTest, LargeTextsMatchToo) {
    strayBytes = true;
    for (size_t size : {size_t{12000}, size_t{70000}, size_t{300000}}) {
        std::string big;
        while (big.size() < size) big += RandomString();
        FingerprintAnalysis event("bigCollect");
        event.addData({"quality", big, 1});
        event.addData({big.substr(0, 20000), -5, -2});
        for (int i = 0; i < 300; ++i) event.data.push_back(RandomPoint());
        ASSERT_EQ(event.toJson(), RapidJsonText(Replaced(event))) << size;
    }
}

}  // namespace
