// The writer against RapidJSON's: for random events both must produce the same bytes.
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <random>
#include <string>

#include "FingerprintAnalysis.h"
#include "log_capture.h"

using namespace aidl::vendor::tesk::hardware::biometrics::fingerprint;

namespace {

std::string RapidJsonText(const FingerprintAnalysis& event) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    const auto string = [&writer](const std::string& s) {
        writer.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
    };
    writer.StartObject();
    writer.Key("event");
    string(event.eventName);
    writer.Key("data");
    writer.StartObject();
    for (const AnaData& p : event.data) {
        writer.Key(p.key.data(), static_cast<rapidjson::SizeType>(p.key.size()));
        writer.StartObject();
        writer.Key("value");
        if (const int* n = std::get_if<int>(&p.value)) {
            writer.Int(*n);
        } else {
            string(std::get<std::string>(p.value));
        }
        writer.Key("ts");
        writer.Int64(p.ts);
        writer.EndObject();
    }
    writer.EndObject();
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

class DifferentialTest : public LibraryTest {
  protected:
    std::mt19937_64 rng{20261222};

    // Mostly plain text, with every kind of byte that needs escaping or passes through.
    std::string RandomString() {
        static const char kInteresting[] = "\"\\\t\n\r\b\f\x01\x1f\x7f\xc3\xa9\x80\xff/";
        std::string s(rng() % 24, 'a');
        for (char& c : s) {
            const unsigned pick = rng() % 8;
            if (pick == 0) {
                c = static_cast<char>(rng() % 256);
            } else if (pick == 1) {
                c = kInteresting[rng() % (sizeof(kInteresting) - 1)];
            } else {
                c = static_cast<char>(' ' + rng() % 95);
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

TEST_F(DifferentialTest, MatchesRapidJsonWriterByteForByte) {
    for (int round = 0; round < 3000; ++round) {
        FingerprintAnalysis event(RandomString());
        const size_t points = rng() % 12;
        for (size_t i = 0; i < points; ++i) event.addData(RandomPoint());
        const std::string ours = event.toJson();
        ASSERT_EQ(ours, RapidJsonText(event)) << "round " << round;
    }
}

// Texts far larger than usual are written another way; they must come out the same.
TEST_F(DifferentialTest, LargeTextsMatchToo) {
    for (size_t size : {size_t{12000}, size_t{70000}, size_t{300000}}) {
        std::string big;
        while (big.size() < size) big += RandomString();
        FingerprintAnalysis event("bigCollect");
        event.addData({"quality", big, 1});
        event.addData({big.substr(0, 20000), -5, -2});
        for (int i = 0; i < 300; ++i) event.data.push_back(RandomPoint());
        ASSERT_EQ(event.toJson(), RapidJsonText(event)) << size;
    }
}

}  // namespace
