/*
 * Routes the library's static callbacks into the fixture's own vectors while a test runs, and
 * offers views of a record's keys and of the by-name cache.
 */
#include "host_fixture.h"

void HostTest::SetUp() {
    FingerprintAnalysis::setReportCb([this](const std::string& json) { reports.push_back(json); });
    FingerprintAnalysis::setEngineDataCb([this](const std::string& name) {
        engineCalls.push_back(name);
        return engineReply;
    });
    {
        std::lock_guard<std::mutex> lock(FingerprintAnalysis::sDeferredMutex);
        FingerprintAnalysis::sDeferredCache.clear();
    }
    LibraryTest::SetUp();
}

void HostTest::TearDown() {
    // The report callback captures `this`, so it goes before the fixture does; a later report
    // would otherwise write into a destroyed object.
    FingerprintAnalysis::setReportCb(nullptr);
    FingerprintAnalysis::setEngineDataCb(nullptr);
    LibraryTest::TearDown();
}

std::vector<std::string> HostTest::Keys(const FingerprintAnalysis& event) {
    std::vector<std::string> keys;
    for (const AnaData& p : event.data) keys.push_back(p.key);
    return keys;
}

HostTest::FingerprintAnalysis HostTest::MakeEvent(const std::string& name,
                                                  const std::vector<std::string>& keys) {
    FingerprintAnalysis event(name);
    int64_t ts = 1000;
    // Timestamps follow key order: three keys get 1000, 1001 and 1002.
    for (const std::string& key : keys) event.addData({key, 1, ts++});
    return event;
}

// Locks the cache's mutex itself, so the caller must not hold it.
long HostTest::Cached(const std::string& name) {
    std::lock_guard<std::mutex> lock(FingerprintAnalysis::sDeferredMutex);
    const auto entry = FingerprintAnalysis::sDeferredCache.find(name);
    if (entry == FingerprintAnalysis::sDeferredCache.end()) return -1;
    EXPECT_EQ(entry->second.eventName, name);
    return static_cast<long>(entry->second.data.size());
}
