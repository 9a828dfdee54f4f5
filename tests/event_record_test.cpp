#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "host_fixture.h"
#include "param_names.h"

namespace {

// The 200-point bound, by handle-less record and by name: each add past it logs one line and
// drops exactly the oldest point; the new point (string or integer) goes last.
struct BoundCase {
    const char* label;
    bool byName;
    int adds;  // points k0, k1, ... whose ts equals their index
};

void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.label; }

const BoundCase kBoundCases[] = {
        {"ExactlyAtTheBound", false, 200},      {"OnePastTheBound", false, 201},
        {"ThreePastTheBound", false, 203},      {"OnePastTheBoundByName", true, 201},
        {"ThreePastTheBoundByName", true, 203},
};

class BoundTest : public HostTest, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(BoundTest, KeepsTheLatest200AndLogsEachDrop) {
    const BoundCase& c = GetParam();
    FingerprintAnalysis event("bigCollect");
    for (int i = 0; i < c.adds; ++i) {
        AnaData point{"k" + std::to_string(i), i, i};
        if (i % 2) point.value = std::to_string(i);
        if (c.byName) {
            FingerprintAnalysis::addDataToEvent("bigCollect", point);
        } else {
            event.addData(point);
        }
    }
    std::vector<AnaData> data = event.data;
    if (c.byName) {
        std::lock_guard<std::mutex> lock(FingerprintAnalysis::sDeferredMutex);
        data = FingerprintAnalysis::sDeferredCache.at("bigCollect").data;
    }
    const int dropped = c.adds - 200;
    ASSERT_EQ(data.size(), 200u);
    for (size_t i = 0; i < data.size(); ++i) {
        ASSERT_EQ(data[i].key, "k" + std::to_string(i + dropped));
        ASSERT_EQ(data[i].ts, static_cast<int64_t>(i) + dropped);
    }
    EXPECT_EQ(Lines(), LogLines(dropped, OverflowLine("bigCollect")));
}

INSTANTIATE_TEST_SUITE_P(Cases, BoundTest, ::testing::ValuesIn(kBoundCases), ByLabel());

class EventRecordTest : public HostTest {};

// Equal keys and both alternatives are kept in order, each a copy of what was passed.
TEST_F(EventRecordTest, KeepsEqualKeysAndBothAlternativesInOrder) {
    FingerprintAnalysis event("bigCollect");
    EXPECT_TRUE(event.data.empty());
    AnaData point{"quality", 1, 10};
    event.addData(point);
    point.value = std::string("1");
    point.ts = 11;
    event.addData(point);
    point = {"quality", 2, 12};
    event.addData(point);
    point.key = "changed";
    point.value = std::string("changed");
    ASSERT_EQ(event.data.size(), 3u);
    EXPECT_EQ(Keys(event), (std::vector<std::string>(3, "quality")));
    EXPECT_EQ(event.data[0].value, (std::variant<int, std::string>(1)));
    EXPECT_EQ(event.data[1].value, (std::variant<int, std::string>(std::string("1"))));
    EXPECT_EQ(event.data[2].value, (std::variant<int, std::string>(2)));
    EXPECT_EQ(event.data[2].ts, 12);
    EXPECT_TRUE(Lines().empty());
}

// Which value types a point takes, as the README's misuse table says: a type that converts to
// int without narrowing becomes an integer, a string type a string; a wider or floating type
// does not compile.
using aidl::vendor::tesk::hardware::biometrics::fingerprint::AnaData;

template <typename V, typename = void>
struct PointTakes : std::false_type {};
template <typename V>
struct PointTakes<V, std::void_t<decltype(AnaData{std::string(), std::declval<V>(), 0})>>
    : std::true_type {};

static_assert(PointTakes<int>::value && PointTakes<bool>::value && PointTakes<char>::value &&
              PointTakes<short>::value && PointTakes<unsigned char>::value);
static_assert(PointTakes<const char*>::value && PointTakes<std::string>::value);
static_assert(!PointTakes<int64_t>::value && !PointTakes<size_t>::value &&
              !PointTakes<unsigned>::value && !PointTakes<double>::value &&
              !PointTakes<float>::value);

TEST_F(EventRecordTest, NarrowIntegerTypesBecomeIntegers) {
    FingerprintAnalysis event("bigCollect");
    event.addData({"bool", true, 1});
    event.addData({"char", 'A', 2});
    event.addData({"short", short{-3}, 3});
    event.addData({"byte", static_cast<unsigned char>(200), 4});
    EXPECT_EQ(event.toJson(), R"({"event":"bigCollect","data":{"bool":{"value":1,"ts":1},)"
                              R"("char":{"value":65,"ts":2},"short":{"value":-3,"ts":3},)"
                              R"("byte":{"value":200,"ts":4}}})");
}

}  // namespace
