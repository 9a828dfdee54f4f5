// Memory stays bounded under hosts that never stop: names that are never known, huge engine
// merges, huge names and texts. Measured with the test executable's counting operator new.
#include <pthread.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "alloc_hook.h"
#include "fp_analyse_c.h"
#include "host_fixture.h"

namespace {

class MemoryTest : public HostTest {
  protected:
    static size_t CacheSize() {
        std::lock_guard<std::mutex> lock(FingerprintAnalysis::sDeferredMutex);
        return FingerprintAnalysis::sDeferredCache.size();
    }
    static void Add(const std::string& name) {
        FingerprintAnalysis::addDataToEvent(name, {"k", 1, 1});
    }
};

TEST_F(MemoryTest, AtMost64UnknownNamesWaitInTheCache) {
    for (int i = 0; i < 64; ++i) Add("unknown" + std::to_string(i));
    EXPECT_TRUE(Lines().empty());

    Add("unknown64");
    EXPECT_EQ(Lines(), LogLines{UnknownLimitLine("unknown64")});
    EXPECT_EQ(Cached("unknown64"), -1);

    // A cached unknown name and every known name are still taken.
    ClearLog();
    Add("unknown3");
    Add("bootInfo");
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(Cached("unknown3"), 2);
    EXPECT_EQ(Cached("bootInfo"), 1);

    // Reporting an unknown name drops it and frees its place.
    FingerprintAnalysis::reportEventData("unknown3");
    EXPECT_EQ(Lines().back(), UnknownEventLine("unknown3"));
    EXPECT_EQ(Cached("unknown3"), -1);
    ClearLog();
    Add("unknown64");
    EXPECT_EQ(Cached("unknown64"), 1);
    EXPECT_TRUE(Lines().empty());
}

// The cache is the host's too: when it emptied the cache itself, names count as they stand.
TEST_F(MemoryTest, UnknownNamesCountAsTheHostLeftTheCache) {
    for (int i = 0; i < 64; ++i) Add("unknown" + std::to_string(i));
    {
        std::lock_guard<std::mutex> lock(FingerprintAnalysis::sDeferredMutex);
        FingerprintAnalysis::sDeferredCache.clear();
        FingerprintAnalysis::sDeferredCache.try_emplace("placed", "placed");
    }
    for (int i = 0; i < 63; ++i) Add("other" + std::to_string(i));
    EXPECT_TRUE(Lines().empty());
    Add("other63");
    EXPECT_EQ(Lines(), LogLines{UnknownLimitLine("other63")});
}

TEST_F(MemoryTest, DistinctNamesReportedOnceLeaveNothingBehind) {
    if (!allochook::Available()) GTEST_SKIP() << "no counting operator new in this build";
    const auto round = [](int from) {
        for (int i = from; i < from + 1000; ++i) {
            const std::string name = "session" + std::to_string(i);
            fp_analyse_add_int_deferred(name.c_str(), "k", i);
            fp_analyse_report_deferred(name.c_str());
        }
        logcapture::Clear();
    };
    round(0);  // the log capture and the cache reach their working size
    const long long before = allochook::LiveBytes();
    for (int from = 1000; from < 20000; from += 1000) round(from);
    EXPECT_EQ(CacheSize(), 0u);
    EXPECT_LT(allochook::LiveBytes() - before, 4096);
}

TEST_F(MemoryTest, LargeEngineMergeKeepsNoCapacity) {
    engineReply.assign(10000, AnaData{"engine", 1, 1});
    FingerprintAnalysis event = MakeEvent("errInfo", {"err_type", "err_info"});
    event.reportData();
    EXPECT_LE(event.data.capacity(), 2 * FingerprintAnalysis::kMaxDataCount);

    FingerprintAnalysis::addDataToEvent("errInfo", {"err_type", 1, 1});
    FingerprintAnalysis::reportEventData("errInfo");
    std::lock_guard<std::mutex> lock(FingerprintAnalysis::sDeferredMutex);
    EXPECT_LE(FingerprintAnalysis::sDeferredCache.at("errInfo").data.capacity(),
              2 * FingerprintAnalysis::kMaxDataCount);
}

// What stays after a huge name and a huge text: the cache's emptied entry, nothing of the
// calls' buffers.
TEST_F(MemoryTest, NothingLargeStaysAfterHugeCalls) {
    if (!allochook::Available()) GTEST_SKIP() << "no counting operator new in this build";
    std::vector<size_t> delivered;
    delivered.reserve(4);
    FingerprintAnalysis::setReportCb(
            [&delivered](const std::string& json) { delivered.push_back(json.size()); });
    const std::string hugeName(1 << 20, 'n');
    const std::string hugeValue(1 << 20, 'v');
    long long kept = 0;
    std::thread([&] {
        const long long before = allochook::LiveBytes();
        fp_analyse_add_int_deferred(hugeName.c_str(), "k", 1);
        fp_analyse_report_deferred(hugeName.c_str());
        fp_analyse_add_str_deferred("bootInfo", "openHalTime", hugeValue.c_str());
        fp_analyse_report_deferred("bootInfo");
        fp_analyse_event* event = fp_analyse_create("errInfo");
        fp_analyse_add_str(event, "err_type", hugeValue.c_str());
        fp_analyse_report(event);
        logcapture::Clear();
        kept = allochook::LiveBytes() - before;
    }).join();
    EXPECT_EQ(delivered.size(), 2u);
    EXPECT_LE(kept, 8 * 1024);  // the emptied "bootInfo" entry and the cache's lookup key
}

// A 100 MB text is written on every ABI, 32-bit arm's address space included: the heap holds
// the text, its block and the copy handed on (at most three times the text and 64 KiB), never
// a block of its bound (six times every string byte).
TEST_F(MemoryTest, HundredMegabyteTextIsWrittenWithinThreeTimesItsSize) {
    FingerprintAnalysis event("bigCollect");
    event.addData({"text", std::string(100u << 20, 't'), 1});
    const long long before = allochook::Available() ? allochook::LiveBytes() : 0;
    if (allochook::Available()) allochook::ResetPeak();
    const std::string text = event.toJson();
    const std::string open = R"({"event":"bigCollect","data":{"text":{"value":")";
    const std::string close = R"(","ts":1}}})";
    ASSERT_EQ(text.size(), open.size() + (100u << 20) + close.size());
    EXPECT_EQ(text.compare(0, open.size(), open), 0);
    EXPECT_EQ(text.compare(text.size() - close.size(), close.size(), close), 0);
    EXPECT_EQ(text.find_first_not_of('t', open.size()), text.size() - close.size());
    if (allochook::Available()) {
        EXPECT_LE(allochook::PeakBytes() - before,
                  3 * static_cast<long long>(text.size()) + 64 * 1024);
    }
}

// A thread keeps no memory between calls, whatever the names it was given: its exit frees
// nothing, and what stays is the process's. A thread of its own: std::thread's record of what
// it runs is freed at the thread's exit too.
long long gWhileAlive = 0;
long long gBefore = 0;

void* CallWithNamesOfEverySize(void*) {
    for (const size_t length : {30, 40000, 65536}) {
        const std::string name(length, 'n');  // not a known event: reported, it is removed
        fp_analyse_add_int_deferred(name.c_str(), "k", 1);
        fp_analyse_report_deferred(name.c_str());
    }
    fp_analyse_event* event = fp_analyse_create("errInfo");
    fp_analyse_add_int(event, "err_type", 1);
    fp_analyse_report(event);
    logcapture::Clear();
    gWhileAlive = allochook::LiveBytes() - gBefore;
    return nullptr;
}

TEST_F(MemoryTest, ThreadKeepsNothingBetweenCalls) {
    if (!allochook::Available()) GTEST_SKIP() << "no counting operator new in this build";
    gBefore = allochook::LiveBytes();
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, CallWithNamesOfEverySize, nullptr), 0);
    pthread_join(thread, nullptr);
    const long long afterExit = allochook::LiveBytes() - gBefore;
    EXPECT_EQ(gWhileAlive, afterExit);
    EXPECT_LE(afterExit, 4096);  // the cache's table and key, and the log capture's
}

}  // namespace
