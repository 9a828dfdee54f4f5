#include <string>

#include "FingerprintAnalysis.h"
#include "log_capture.h"

using namespace aidl::vendor::tesk::hardware::biometrics::fingerprint;

namespace {

class EventRecordTest : public LibraryTest {
  protected:
    // Fills the event with points k0, k1, ... whose ts equals their index.
    static void Fill(FingerprintAnalysis& event, int count) {
        for (int i = 0; i < count; ++i) {
            event.addData({"k" + std::to_string(i), i, i});
        }
    }
};

TEST_F(EventRecordTest, NewEventKeepsNameAndHoldsNoPoints) {
    FingerprintAnalysis event("bigCollect");
    EXPECT_EQ(event.eventName, "bigCollect");
    EXPECT_TRUE(event.data.empty());
}

TEST_F(EventRecordTest, TakesPointsUpToTheBoundSilently) {
    FingerprintAnalysis event("bigCollect");
    Fill(event, 199);
    event.addData({"last", 1, 1000});
    EXPECT_EQ(event.data.size(), 200u);
    EXPECT_EQ(event.data.back().key, "last");
    EXPECT_TRUE(Lines().empty());
}

TEST_F(EventRecordTest, PointBeyondTheBoundDropsOnlyTheOldest) {
    FingerprintAnalysis event("bigCollect");
    Fill(event, 200);
    ClearLog();
    event.addData({"new", std::string("v"), 5000});

    ASSERT_EQ(event.data.size(), 200u);
    EXPECT_EQ(event.data.front().key, "k1");
    EXPECT_EQ(event.data[198].key, "k199");
    EXPECT_EQ(event.data.back().key, "new");
    EXPECT_EQ(event.data.back().ts, 5000);
    EXPECT_EQ(Lines(), std::vector<LogLine>{OverflowLine("bigCollect")});
}

TEST_F(EventRecordTest, EveryOverflowLogsAndDropsOnePoint) {
    FingerprintAnalysis event("errInfo");
    Fill(event, 203);
    ASSERT_EQ(event.data.size(), 200u);
    for (size_t i = 0; i < event.data.size(); ++i) {
        ASSERT_EQ(event.data[i].key, "k" + std::to_string(i + 3));
    }
    const LogLine line = OverflowLine("errInfo");
    EXPECT_EQ(Lines(), std::vector<LogLine>(3, line));
}

TEST_F(EventRecordTest, KeepsEqualKeysAndBothAlternativesInOrder) {
    FingerprintAnalysis event("bigCollect");
    event.addData({"quality", 1, 10});
    event.addData({"quality", std::string("1"), 11});
    event.addData({"quality", 2, 12});
    ASSERT_EQ(event.data.size(), 3u);
    EXPECT_EQ(event.data[0].value, (std::variant<int, std::string>(1)));
    EXPECT_EQ(event.data[1].value, (std::variant<int, std::string>(std::string("1"))));
    EXPECT_EQ(event.data[2].ts, 12);
}

TEST_F(EventRecordTest, StoresACopyOfThePoint) {
    FingerprintAnalysis event("bigCollect");
    AnaData point{"quality", std::string("good"), 7};
    event.addData(point);
    point.key = "changed";
    point.value = 3;
    EXPECT_EQ(event.data[0].key, "quality");
    EXPECT_EQ(std::get<std::string>(event.data[0].value), "good");
}

}  // namespace
